// Byte strings and the small helpers every part of the simulator uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace vtsim {

using bytes = std::vector<std::uint8_t>;
using byte_view = std::span<const std::uint8_t>;

// Overwrites a buffer that held a key, PIN or other secret.
void wipe(void* data, std::size_t size);
inline void wipe(bytes& data) { wipe(data.data(), data.size()); }

inline std::uint16_t get_u16(byte_view p, std::size_t at) {
  return static_cast<std::uint16_t>((p[at] << 8) | p[at + 1]);
}
inline std::uint32_t get_u32(byte_view p, std::size_t at) {
  return (std::uint32_t{p[at]} << 24) | (std::uint32_t{p[at + 1]} << 16) | (std::uint32_t{p[at + 2]} << 8) |
         std::uint32_t{p[at + 3]};
}
inline void put_u16(bytes& out, std::uint16_t v) {
  out.push_back(static_cast<std::uint8_t>(v >> 8));
  out.push_back(static_cast<std::uint8_t>(v));
}
inline void put_u32(bytes& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}
inline void append(bytes& out, byte_view more) { out.insert(out.end(), more.begin(), more.end()); }
inline byte_view as_bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Parses hexadecimal text ("00 A4:04" and "00a404" alike); other characters are skipped.
bytes from_hex(std::string_view text);

}  // namespace vtsim
