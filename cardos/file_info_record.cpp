/*
 * Unpacks a SelectFile answer into the fixed 37-byte record. The layout is chosen from the leading
 * kind byte and, for files, from the type byte at rest[22]. Names and other bytes are copied as
 * they arrive. The identifier, size and key-file numbers are stored again in host byte order
 * through memcpy, and host_u16 and host_u32 read them back the same way.
 */
#include "cardos/file_info_record.h"

#include <algorithm>
#include <cstring>

#include "cardos/card_bytes.h"

namespace vt {
namespace {

void put_host_u16(std::span<std::uint8_t> out, std::size_t at, std::uint16_t v) {
  std::memcpy(out.data() + at, &v, sizeof v);
}
void put_host_u32(std::span<std::uint8_t> out, std::size_t at, std::uint32_t v) {
  std::memcpy(out.data() + at, &v, sizeof v);
}

}  // namespace

bool file_info_record::decode(std::span<const std::uint8_t> response) {
  // The record is cleared first so every failing return leaves it all zero.
  bytes.fill(0);
  if (response.empty()) return false;
  const std::uint8_t kind = response[0];
  const auto rest = response.subspan(1);
  auto copy = [&](std::size_t from, std::size_t count, std::size_t to) {
    std::copy_n(rest.begin() + static_cast<std::ptrdiff_t>(from), count, bytes.begin() + static_cast<std::ptrdiff_t>(to));
  };

  if (kind == FILE_KIND_DIRECTORY) {
    // A directory needs 21 bytes: the kind, 16 name bytes, the identifier, and two more bytes kept
    // at 20.
    if (rest.size() < 20) return false;
    bytes[0] = kind;
    copy(0, 16, 2);
    put_host_u16(bytes, 18, get_u16(rest, 16));
    copy(18, 2, 20);
    return true;
  }
  if (kind != FILE_KIND_FILE || rest.size() < 23) return false;
  const std::uint8_t type = rest[22];
  switch (type) {
    case 0x00:
    case 0x10:
      // Type 0x10 needs one extra byte, rest[26], which is kept at bytes[28].
      if (rest.size() < (type == 0x10 ? 27u : 26u)) return false;
      bytes[0] = kind;
      bytes[1] = type;
      copy(0, 16, 2);
      // This copies rest[16..25] raw, so the type lands at bytes[24]. The identifier and size are
      // then overwritten in host order.
      copy(16, 10, 18);
      put_host_u16(bytes, 18, get_u16(rest, 16));
      put_host_u16(bytes, 22, get_u16(rest, 20));
      if (type == 0x10) bytes[28] = rest[26];
      return true;
    case 0x20:
    case 0x30:
      if (rest.size() < 35) return false;
      bytes[0] = kind;
      bytes[1] = type;
      copy(0, 35, 2);
      put_host_u16(bytes, 18, get_u16(rest, 16));
      put_host_u16(bytes, 22, get_u16(rest, 20));
      put_host_u32(bytes, 25, get_u32(rest, 23));
      put_host_u16(bytes, 29, get_u16(rest, 27));
      return true;
    default:
      return false;
  }
}

std::string_view file_info_record::name() const {
  const char* p = reinterpret_cast<const char*>(bytes.data() + 2);
  return {p, strnlen(p, 16)};
}

std::uint16_t file_info_record::host_u16(std::size_t at) const {
  std::uint16_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

std::uint32_t file_info_record::host_u32(std::size_t at) const {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof v);
  return v;
}

}  // namespace vt
