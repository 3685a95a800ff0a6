// The slot bitmaps of "keyObjects" and "ObjFileIdx": bit i (most significant
// bit first: bit 7 - i mod 8 of byte i div 8) is set while record i is in use.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vt {

inline bool bitmap_test(std::span<const std::uint8_t> map, std::size_t i) {
  return (map[i / 8] & (0x80U >> (i % 8))) != 0;
}
inline void bitmap_set(std::span<std::uint8_t> map, std::size_t i, bool on) {
  const auto mask = static_cast<std::uint8_t>(0x80U >> (i % 8));
  map[i / 8] = static_cast<std::uint8_t>(on ? (map[i / 8] | mask) : (map[i / 8] & ~mask));
}
// Set bits among the first `slots`.
inline std::size_t bitmap_used(std::span<const std::uint8_t> map, std::size_t slots) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < slots; ++i) n += bitmap_test(map, i) ? 1 : 0;
  return n;
}
// Lowest clear bit among the first `slots`, or -1.
inline int bitmap_lowest_free(std::span<const std::uint8_t> map, std::size_t slots) {
  for (std::size_t i = 0; i < slots; ++i)
    if (!bitmap_test(map, i)) return static_cast<int>(i);
  return -1;
}
// Highest set bit among the first `slots`, or -1.
inline int bitmap_highest_used(std::span<const std::uint8_t> map, std::size_t slots) {
  for (std::size_t i = slots; i-- > 0;)
    if (bitmap_test(map, i)) return static_cast<int>(i);
  return -1;
}

}  // namespace vt
