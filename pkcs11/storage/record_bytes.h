// Field access for the library's card records: little-endian integers (flag
// words, record numbers, key sizes), fixed text fields, and lengths read
// back from the card clamped to their field so a damaged record never makes
// a reader run past it.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vt {

inline std::uint16_t load_le16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] | (b[at + 1] << 8));
}
inline std::uint32_t load_le32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} | (std::uint32_t{b[at + 1]} << 8) | (std::uint32_t{b[at + 2]} << 16) |
         (std::uint32_t{b[at + 3]} << 24);
}
inline void store_le16(std::span<std::uint8_t> b, std::size_t at, std::uint16_t v) {
  b[at] = static_cast<std::uint8_t>(v);
  b[at + 1] = static_cast<std::uint8_t>(v >> 8);
}
inline void store_le32(std::span<std::uint8_t> b, std::size_t at, std::uint32_t v) {
  for (std::size_t i = 0; i < 4; ++i) b[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
}

// Copies min(src.size(), field.size()) bytes and zero-fills the rest;
// returns the bytes copied.
inline std::size_t put_field(std::span<std::uint8_t> field, std::span<const std::uint8_t> src) {
  const std::size_t n = std::min(src.size(), field.size());
  std::copy_n(src.begin(), n, field.begin());
  std::fill(field.begin() + static_cast<std::ptrdiff_t>(n), field.end(), std::uint8_t{0});
  return n;
}
inline std::size_t put_field(std::span<std::uint8_t> field, std::string_view text) {
  return put_field(field, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The first `length` bytes of a field, never more than the field holds.
inline std::span<const std::uint8_t> field_prefix(std::span<const std::uint8_t> field, std::size_t length) {
  return field.first(std::min(length, field.size()));
}

// The text of a zero-terminated field (the whole field when it has no zero).
inline std::span<const std::uint8_t> zero_terminated(std::span<const std::uint8_t> field) {
  const auto end = std::find(field.begin(), field.end(), std::uint8_t{0});
  return field.first(static_cast<std::size_t>(end - field.begin()));
}

inline std::string_view as_text(std::span<const std::uint8_t> b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

}  // namespace vt
