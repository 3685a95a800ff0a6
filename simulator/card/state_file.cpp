/*
 * Turns the persistent token state into one binary image and back, and moves that image to and
 * from disk. The image is the magic, the version, the fixed fields, the PIN and saved-key tables,
 * the file tree in pre-order, and finally a SHA-256 of everything before it. writer and reader
 * share that layout field for field; reader latches the first short read, so parsing checks ok()
 * once at the end. Writes go through a temporary file renamed over the target, and the trailing
 * digest is handed back so it can later be compared with read_state_digest to detect another
 * writer.
 */
#include "simulator/card/state_file.h"

#include <mbedtls/sha256.h>

#if defined(_WIN32)
#include <windows.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>

namespace vtsim {
namespace {

constexpr char kMagic[8] = {'V', 'T', 'S', 'I', 'M', 'T', 'O', 'K'};
// Root is depth 0; a node at depth 16 or more may not have children, so at most 17 levels are
// read.
constexpr int kMaxDepth = 16;

class writer {
 public:
  void u8(std::uint8_t v) { out.push_back(v); }
  void u16(std::uint16_t v) { put_u16(out, v); }
  void u32(std::uint32_t v) { put_u32(out, v); }
  void raw(byte_view b) { append(out, b); }
  // A 4-byte length precedes the bytes; text stores a string the same way.
  void blob(byte_view b) {
    u32(static_cast<std::uint32_t>(b.size()));
    raw(b);
  }
  void text(const std::string& s) { blob(as_bytes(s)); }
  bytes out;
};

class reader {
 public:
  explicit reader(byte_view in) : in_(in) {}
  bool ok() const { return ok_; }
  bool at_end() const { return at_ == in_.size(); }
  // After any failure, reads return 0 or empty and consume nothing.
  std::uint8_t u8() { return need(1) ? in_[at_++] : 0; }
  std::uint16_t u16() {
    if (!need(2)) return 0;
    at_ += 2;
    return get_u16(in_, at_ - 2);
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    at_ += 4;
    return get_u32(in_, at_ - 4);
  }
  void raw(std::uint8_t* out, std::size_t n) {
    if (!need(n)) return;
    std::memcpy(out, in_.data() + at_, n);
    at_ += n;
  }
  bytes blob() {
    const std::uint32_t n = u32();
    // A length larger than what remains fails before anything is allocated.
    if (!need(n)) return {};
    bytes b(in_.begin() + static_cast<std::ptrdiff_t>(at_), in_.begin() + static_cast<std::ptrdiff_t>(at_ + n));
    at_ += n;
    return b;
  }
  std::string text() {
    bytes b = blob();
    return {b.begin(), b.end()};
  }

 private:
  // at_ only advances after need succeeds, so it never passes the end and the subtraction cannot
  // wrap; once false, ok_ stays false.
  bool need(std::size_t n) {
    if (!ok_ || in_.size() - at_ < n) ok_ = false;
    return ok_;
  }
  byte_view in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// The field order must match read_node exactly: a key flag byte, then eight blobs in a fixed
// order, then a child count and each child in turn.
void write_node(writer& w, const file_node& f) {
  w.u16(f.fid);
  w.text(f.name);
  w.u8(f.kind);
  w.u8(f.type);
  w.raw(f.access);
  w.u16(f.created_size);
  w.u8(f.key_loaded_flag);
  w.blob(f.content);
  w.u8(f.key ? 1 : 0);
  if (f.key) {
    const asym_key& k = *f.key;
    w.u32(k.algorithm);
    w.u8(k.mode);
    for (const bytes* part : {&k.n, &k.e, &k.d, &k.p, &k.q, &k.x, &k.y, &k.scalar}) w.blob(*part);
  }
  w.u16(static_cast<std::uint16_t>(f.children.size()));
  for (const auto& c : f.children) write_node(w, *c);
}

// Parent pointers are not stored; they are rebuilt here from the recursion.
std::unique_ptr<file_node> read_node(reader& r, file_node* parent, int depth) {
  auto f = std::make_unique<file_node>();
  f->parent = parent;
  f->fid = r.u16();
  f->name = r.text();
  f->kind = r.u8();
  f->type = r.u8();
  r.raw(f->access.data(), f->access.size());
  f->created_size = r.u16();
  f->key_loaded_flag = r.u8();
  f->content = r.blob();
  if (r.u8() != 0) {
    asym_key k;
    k.algorithm = r.u32();
    k.mode = r.u8();
    for (bytes* part : {&k.n, &k.e, &k.d, &k.p, &k.q, &k.x, &k.y, &k.scalar}) *part = r.blob();
    f->key = std::move(k);
  }
  const std::uint16_t children = r.u16();
  // Only a directory above the depth limit may have children; nullptr then propagates up to the
  // root.
  if (children != 0 && (f->kind != kind_directory || depth >= kMaxDepth)) return nullptr;
  for (std::uint16_t i = 0; i < children && r.ok(); ++i) {
    auto child = read_node(r, f.get(), depth + 1);
    if (!child) return nullptr;
    f->children.push_back(std::move(child));
  }
  // A short read anywhere in this subtree discards the whole node.
  return r.ok() ? std::move(f) : nullptr;
}

std::array<std::uint8_t, 32> digest_of(byte_view b) {
  std::array<std::uint8_t, 32> d{};
  // The final 0 selects SHA-256 rather than SHA-224.
  mbedtls_sha256_ret(b.data(), b.size(), d.data(), 0);
  return d;
}

bool fail(std::string* error, std::string message) {
  if (error) *error = std::move(message);
  return false;
}

}  // namespace

// The order here must match deserialize_state; the digest covers everything from the magic through
// the tree.
bytes serialize_state(const persistent_state& s) {
  writer w;
  w.raw(as_bytes(std::string_view(kMagic, sizeof kMagic)));
  w.u32(state_file_version);
  w.raw(s.info);
  w.raw(s.versions);
  w.u32(s.total_memory);
  w.u8(s.fips_mode);
  w.u32(s.sm_expected);
  w.u8(s.cd_enabled);
  for (const auto& k : s.keys) {
    w.raw(k.value);
    w.u8(k.remaining);
  }
  w.u16(static_cast<std::uint16_t>(s.pins.size()));
  for (const auto& [id, p] : s.pins) {
    w.u8(id);
    w.u32(p.algorithm);
    for (std::uint8_t b : {p.type, p.limit, p.remaining}) w.u8(b);
    w.raw(p.proof_key);
    for (std::uint8_t b : {std::uint8_t(p.empty), p.access1, p.access2, std::uint8_t(p.must_change), p.level}) w.u8(b);
  }
  w.u16(static_cast<std::uint16_t>(s.saved_keys.size()));
  for (const auto& [index, k] : s.saved_keys) {
    w.u8(index);
    w.u32(k.algorithm);
    w.blob(k.key);
  }
  write_node(w, *s.mf);
  const auto d = digest_of(w.out);
  w.raw(d);
  return std::move(w.out);
}

std::optional<persistent_state> deserialize_state(byte_view image, std::string* error) {
  // 44 bytes is the least an image can have: magic, version and digest.
  if (image.size() < sizeof kMagic + 4 + 32 || std::memcmp(image.data(), kMagic, sizeof kMagic) != 0) {
    fail(error, "not a token state file");
    return std::nullopt;
  }
  // The digest is checked before any field is parsed, so a changed byte anywhere reports
  // corruption rather than a malformed file.
  const byte_view body = image.subspan(0, image.size() - 32);
  const auto d = digest_of(body);
  if (std::memcmp(d.data(), image.data() + body.size(), 32) != 0) {
    fail(error, "token state file is corrupted");
    return std::nullopt;
  }
  reader r(body.subspan(sizeof kMagic));
  const std::uint32_t version = r.u32();
  // Only the exact current version is accepted.
  if (version != state_file_version) {
    fail(error, "unsupported token state file version " + std::to_string(version));
    return std::nullopt;
  }
  persistent_state s;
  r.raw(s.info.data(), s.info.size());
  r.raw(s.versions.data(), s.versions.size());
  s.total_memory = r.u32();
  s.fips_mode = r.u8();
  s.sm_expected = r.u32();
  s.cd_enabled = r.u8();
  for (auto& k : s.keys) {
    r.raw(k.value.data(), k.value.size());
    k.remaining = r.u8();
  }
  const std::uint16_t pins = r.u16();
  for (std::uint16_t i = 0; i < pins && r.ok(); ++i) {
    const std::uint8_t id = r.u8();
    pin_object p;
    p.algorithm = r.u32();
    p.type = r.u8();
    p.limit = r.u8();
    p.remaining = r.u8();
    r.raw(p.proof_key.data(), p.proof_key.size());
    p.empty = r.u8() != 0;
    p.access1 = r.u8();
    p.access2 = r.u8();
    p.must_change = r.u8() != 0;
    p.level = r.u8();
    // A repeated id keeps the later record.
    s.pins[id] = p;
  }
  const std::uint16_t saved = r.u16();
  for (std::uint16_t i = 0; i < saved && r.ok(); ++i) {
    const std::uint8_t index = r.u8();
    sym_key k;
    k.algorithm = r.u32();
    k.key = r.blob();
    s.saved_keys[index] = std::move(k);
  }
  // The tree is read only if the fields before it were complete.
  s.mf = r.ok() ? read_node(r, nullptr, 0) : nullptr;
  // at_end rejects stray bytes between the tree and the digest, and the root must be a directory.
  if (!r.ok() || !s.mf || !r.at_end() || s.mf->kind != kind_directory) {
    fail(error, "token state file is malformed");
    return std::nullopt;
  }
  return s;
}

#if defined(_WIN32)
// The image goes to a file beside the target, is flushed to the disk, and
// then replaces the target in one step.
bool replace_file(const std::filesystem::path& path, const bytes& image, std::string* error) {
  // The process id in the temporary name keeps two processes writing the same target from sharing
  // one temporary file.
  const std::filesystem::path temp = path.string() + ".tmp." + std::to_string(GetCurrentProcessId());
  const HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return fail(error, "cannot write " + temp.string());
  DWORD done = 0;
  const bool written = WriteFile(file, image.data(), static_cast<DWORD>(image.size()), &done, nullptr) &&
                       done == image.size() && FlushFileBuffers(file);
  CloseHandle(file);
  // On any failure the temporary file is removed and the target is left as it was.
  if (!written || !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DeleteFileW(temp.c_str());
    return fail(error, "cannot replace " + path.string());
  }
  return true;
}
#else
// The image goes to a file beside the target, is synced, replaces the target
// by rename, and the directory entry is synced too.
bool replace_file(const std::filesystem::path& path, const bytes& image, std::string* error) {
  const std::filesystem::path temp = path.string() + ".tmp." + std::to_string(getpid());
  const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return fail(error, "cannot write " + temp.string() + ": " + std::strerror(errno));
  std::size_t done = 0;
  // Partial writes continue from where they stopped and EINTR retries; a zero-byte write stops the
  // loop, and the size check below then fails.
  while (done < image.size()) {
    const ssize_t n = ::write(fd, image.data() + done, image.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  // The data must be on disk before the rename makes it the target.
  const bool written = done == image.size() && ::fsync(fd) == 0;
  ::close(fd);
  if (!written || ::rename(temp.c_str(), path.c_str()) != 0) {
    ::unlink(temp.c_str());
    return fail(error, "cannot replace " + path.string());
  }
  // Syncing the directory makes the rename itself durable; a directory that cannot be opened is
  // skipped without error.
  const std::filesystem::path dir = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
  const int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
  return true;
}
#endif

bool write_state_file(const std::filesystem::path& path, const persistent_state& state, std::string* error,
                      state_digest* written) {
  bytes image = serialize_state(state);
  const bool replaced = replace_file(path, image, error);
  // The last 32 bytes of the image are its digest.
  if (replaced && written) std::copy(image.end() - 32, image.end(), written->begin());
  wipe(image);
  return replaced;
}

std::optional<persistent_state> read_state_file(const std::filesystem::path& path, std::string* error,
                                                state_digest* read) {
  std::error_code ec;
  // When the size cannot be determined the check is skipped and the open below reports the
  // problem.
  if (const std::uintmax_t size = std::filesystem::file_size(path, ec); !ec && size > STATE_FILE_MAX) {
    fail(error, path.string() + " is too large to be a token state file");
    return std::nullopt;
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    fail(error, "cannot read " + path.string());
    return std::nullopt;
  }
  bytes image((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto state = deserialize_state(image, error);
  if (state && read) std::copy(image.end() - 32, image.end(), read->begin());
  wipe(image);
  return state;
}

std::optional<state_digest> read_state_digest(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  // A missing file or one shorter than 32 bytes fails the seek; nothing else in the file is
  // checked.
  if (!in.seekg(-static_cast<std::streamoff>(sizeof(state_digest)), std::ios::end)) return std::nullopt;
  state_digest d{};
  if (!in.read(reinterpret_cast<char*>(d.data()), static_cast<std::streamsize>(d.size()))) return std::nullopt;
  return d;
}

}  // namespace vtsim
