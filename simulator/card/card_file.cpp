// File commands: selection, creation, deletion, and reads and writes by name and offset.
#include <cstring>

#include "simulator/card/card.h"
#include "simulator/card/status.h"

namespace vtsim {
namespace {

// Names are at most 16 bytes. file_information pads every name to this width, and offset_and_name
// and DeleteFile by name refuse longer ones.
constexpr std::size_t kNameLength = 16;
// Directory creation record layout: kind (1), two access bytes, name (16) at offset 3, and
// identifier (2) at offset 19, for 21 bytes in all.
constexpr std::size_t kDirectoryRecord = 21;
// File creation record layout: kind, type, and three access bytes at 2..4. The name is at 6..21,
// the identifier at 22..23 and the created size at 25..26.
constexpr std::size_t kFileRecord = 27;
// Largest size update_binary may grow a file to. It matches the 16-bit size field that
// file_information reports.
constexpr std::size_t kMaxFileSize = 0xFFFF;

// Takes the bytes up to the first zero, or the whole field when there is none. For example, 'A'
// 'B' 00 … gives "AB", and 16 non-zero bytes give all 16.
std::string name_field(byte_view field) {
  std::size_t n = 0;
  while (n < field.size() && field[n] != 0) ++n;
  return {reinterpret_cast<const char*>(field.data()), n};
}

// create_file refuses these identifiers. 3F00 is the one select_file resolves to the root
// directory.
bool reserved_fid(std::uint16_t fid) { return fid == 0x0000 || fid == 0x3F00 || fid == 0xFFFF; }

// "offset (16 bits), name length, name" at the start of a read or write; returns the name and
// where the rest begins, or nullopt when the lengths do not fit.
std::optional<std::pair<std::string, std::size_t>> offset_and_name(byte_view d, std::size_t at) {
  // The name length byte sits at at+2, so at least three bytes are needed before the name.
  if (d.size() < at + 3) return std::nullopt;
  const std::size_t length = d[at + 2];
  // The name must be 1..16 bytes and wholly present. With at=0 and data 00 10 03 'a' 'b' 'c', the
  // name is "abc" and the rest begins at 6.
  if (length == 0 || length > kNameLength || d.size() < at + 3 + length) return std::nullopt;
  return std::pair{std::string(reinterpret_cast<const char*>(d.data() + at + 3), length), at + 3 + length};
}

}  // namespace

// File information: the kind byte, then name (16), identifier (2), access bytes and, for files,
// size (2) and type; key files add their algorithm (4), key bits (2), use right and key state.
bytes card::file_information(const file_node& f) const {
  // The kind byte comes first so the reader can tell whether size and type follow.
  bytes out{f.kind};
  bytes name(kNameLength, 0);
  // Longer names are cut to 16 bytes and shorter ones are zero-padded.
  std::memcpy(name.data(), f.name.data(), std::min(kNameLength, f.name.size()));
  append(out, name);
  put_u16(out, f.fid);
  out.push_back(f.access[0]);
  out.push_back(f.access[1]);
  // A directory record ends here at 1+16+2+2 = 21 bytes.
  if (f.kind == kind_directory) return out;
  // The current content length is reported, not the created size.
  put_u16(out, static_cast<std::uint16_t>(f.content.size()));
  out.push_back(f.type);
  if (f.type == type_public_key || f.type == type_private_key) {
    // Algorithm and key bits read as zero while the key file holds no key.
    put_u32(out, f.key ? f.key->algorithm : 0);
    put_u16(out, static_cast<std::uint16_t>(f.key ? f.key->bits() : 0));
    out.push_back(f.access[2]);
    // Key state is 1 only when the private part is present.
    out.push_back(f.key && f.key->has_private() ? 1 : 0);
    // A key file record totals 1+16+2+2+2+1+4+2+1+1+4 = 36 bytes.
    out.insert(out.end(), 4, 0);
  } else {
    // Other files give 27 bytes, and 28 bytes with the extra byte for type 0x10.
    out.insert(out.end(), {f.access[2], 0, 0});
    if (f.type == 0x10) out.push_back(f.key_loaded_flag);
  }
  return out;
}

response card::select_file(const command_apdu& c) {
  file_node* found = nullptr;
  // P1P2 00 00 selects the root only, and the data must be exactly its identifier 3F00.
  if (c.p1 == 0x00 && c.p2 == 0x00) {
    if (c.data.size() != 2) return sw::wrong_length;
    if (get_u16(c.data, 0) != 0x3F00) return sw::file_not_found;
    found = st_.mf.get();
  } else if (c.p1 == 0x04 && c.p2 == 0x01) {
    // This looks the name up in the current directory. The data is cut at its first zero, but data
    // over 16 bytes is refused even when the name inside is shorter.
    std::string name = name_field(c.data);
    if (name.empty() || c.data.size() > kNameLength) return sw::wrong_length;
    found = current_df().child_by_name(name);
  } else if (c.p1 == 0x08 && c.p2 == 0x00) {
    // A path is an even-length list of identifiers starting at 3F00. For example, 3F00 1000 2001
    // walks root → child 1000 → its child 2001.
    if (c.data.empty() || c.data.size() % 2 != 0) return sw::wrong_length;
    if (get_u16(c.data, 0) != 0x3F00) return sw::file_not_found;
    found = st_.mf.get();
    // The loop stops as soon as a step finds no child. The null node then gives file_not_found
    // below.
    for (std::size_t at = 2; at < c.data.size() && found; at += 2) {
      // Only a directory can be descended into, so a file in the middle of a path ends the search.
      if (found->kind != kind_directory) return sw::file_not_found;
      found = found->child_by_fid(get_u16(c.data, at));
    }
  } else {
    return sw::wrong_p1p2;
  }
  if (!found) return sw::file_not_found;
  // Selecting a directory makes it current; selecting a file makes its parent current.
  v_.current_df = found->kind == kind_directory ? found : found->parent;
  return file_information(*found);
}

response card::create_file(const command_apdu& c) {
  if (c.p1 != 0 || c.p2 != 0) return sw::wrong_p1p2;
  const byte_view d = c.data;
  if (d.empty()) return sw::wrong_length;
  if (d[0] != kind_directory && d[0] != kind_file) return sw::wrong_data;
  // The record length must match the kind given in byte 0.
  if (d.size() != (d[0] == kind_directory ? kDirectoryRecord : kFileRecord)) return sw::wrong_length;
  file_node& df = current_df();
  // The current directory's first access byte governs creation in it.
  if (!rule_met(df.access[0])) return sw::security_not_satisfied;

  auto f = std::make_unique<file_node>();
  f->kind = d[0];
  if (f->kind == kind_directory) {
    f->access = {d[1], d[2], 0};
    f->name = name_field(d.subspan(3, kNameLength));
    f->fid = get_u16(d, 19);
  } else {
    f->type = d[1];
    // Only types 0, 0x10, public key and private key are accepted.
    if (f->type != 0 && f->type != 0x10 && f->type != type_public_key && f->type != type_private_key) {
      return sw::wrong_data;
    }
    f->access = {d[2], d[3], d[4]};
    f->name = name_field(d.subspan(6, kNameLength));
    f->fid = get_u16(d, 22);
    f->created_size = get_u16(d, 25);
    // Only type-0 files get their created size as zero bytes now; other types start with empty
    // content.
    if (f->type == 0) f->content.assign(f->created_size, 0);
  }
  if (reserved_fid(f->fid)) return sw::wrong_data;
  // Identifiers and names must each be unique within the directory.
  if (df.child_by_fid(f->fid) || df.child_by_name(f->name)) return sw::file_exists;
  if (f->footprint() > free_memory()) return sw::not_enough_memory;
  f->parent = &df;
  // The raw pointer is taken before the move, which empties f.
  file_node* made = f.get();
  df.children.push_back(std::move(f));
  if (made->kind == kind_directory) v_.current_df = made;  // a new directory becomes the current one
  dirty_ = true;
  return sw::ok;
}

response card::delete_file(const command_apdu& c) {
  file_node& df = current_df();
  file_node* f = nullptr;
  // P1P2 02 00 deletes by 2-byte identifier. 03 01 deletes by a length-prefixed name, for example
  // 03 'a' 'b' 'c', which is 4 bytes.
  if (c.p1 == 0x02 && c.p2 == 0x00) {
    if (c.data.size() != 2) return sw::wrong_length;
    f = df.child_by_fid(get_u16(c.data, 0));
  } else if (c.p1 == 0x03 && c.p2 == 0x01) {
    if (c.data.empty() || c.data[0] == 0 || c.data[0] > kNameLength || c.data.size() != 1U + c.data[0]) {
      return sw::wrong_length;
    }
    f = df.child_by_name(std::string(reinterpret_cast<const char*>(c.data.data() + 1), c.data[0]));
  } else {
    return sw::wrong_p1p2;
  }
  if (!f) return sw::file_not_found;
  // Deletion needs the parent's second access byte and also the target's own right: its second
  // access byte for a directory, its write right for a file.
  const bool own_right = f->kind == kind_directory ? rule_met(f->access[1]) : may_write(*f);
  if (!rule_met(df.access[1]) || !own_right) return sw::security_not_satisfied;
  // Non-empty directories are refused, so a tree is removed leaf by leaf.
  if (!f->children.empty()) return sw::conditions_not_satisfied;
  // Private key material and contents are wiped before erase_if destroys the node.
  if (f->key) f->key->wipe_private();
  wipe(f->content);
  std::erase_if(df.children, [f](const auto& child) { return child.get() == f; });
  dirty_ = true;
  return sw::ok;
}

response card::read_binary(const command_apdu& c) {
  if (c.p1 != 0x40 || c.p2 != 0x00) return sw::wrong_p1p2;
  const auto where = offset_and_name(c.data, 0);
  // The data must be exactly offset, length and name with nothing after, and Le is required.
  if (!where || where->second != c.data.size() || !c.le) return sw::wrong_length;
  const file_node* f = current_df().child_by_name(where->first);
  if (!f) return sw::file_not_found;
  // Only plain type-0 files hold readable content.
  if (f->kind != kind_file || f->type != 0) return sw::incompatible_file;
  if (!may_read(*f)) return sw::security_not_satisfied;
  const std::size_t offset = get_u16(c.data, 0);
  // An offset equal to the size is allowed and yields an empty reply.
  if (offset > f->content.size()) return sw::wrong_offset;
  // The reply is clamped to what remains. For a 10-byte file, offset 6 and Le 8 give n=4, which is
  // bytes 6..9.
  const std::size_t n = std::min(*c.le, f->content.size() - offset);
  return bytes(f->content.begin() + static_cast<std::ptrdiff_t>(offset),
               f->content.begin() + static_cast<std::ptrdiff_t>(offset + n));
}

// Both write modes write in place; a write past the end grows the file, none shrinks it.
response card::update_binary(const command_apdu& c) {
  if (c.p1 != 0x40 || c.p2 != 0x00) return sw::wrong_p1p2;
  if (c.data.empty()) return sw::wrong_length;
  // The leading mode byte must be 0 or 1, and the offset/name header follows it at index 1.
  if (c.data[0] > 1) return sw::wrong_data;
  const auto where = offset_and_name(c.data, 1);
  if (!where) return sw::wrong_length;
  file_node* f = current_df().child_by_name(where->first);
  if (!f) return sw::file_not_found;
  if (f->kind != kind_file || f->type != 0) return sw::incompatible_file;
  if (!may_write(*f)) return sw::security_not_satisfied;
  const std::size_t offset = get_u16(c.data, 1);
  // The payload is everything after the name. It may be empty, which writes nothing but still
  // succeeds.
  const byte_view payload = c.data.subspan(where->second);
  if (offset > f->content.size()) return sw::wrong_offset;
  const std::size_t end = offset + payload.size();
  if (end > f->content.size()) {
    // Growth needs the new end within 0xFFFF and the added bytes within free memory. For a
    // 100-byte file at offset 90 with a 20-byte payload, end is 110, so 10 free bytes are needed.
    if (end > kMaxFileSize || end - f->content.size() > free_memory()) return sw::not_enough_memory;
    // New bytes are zero-filled first, then overwritten by the copy below.
    f->content.resize(end, 0);
  }
  std::copy(payload.begin(), payload.end(), f->content.begin() + static_cast<std::ptrdiff_t>(offset));
  dirty_ = true;
  return sw::ok;
}

}  // namespace vtsim
