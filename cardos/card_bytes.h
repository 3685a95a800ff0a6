// Small byte helpers shared by the command builders: big-endian numbers in
// command data and a wipe that the optimiser cannot drop.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include <mbedtls/platform_util.h>

namespace vt {

inline void wipe(void* p, std::size_t n) { mbedtls_platform_zeroize(p, n); }
inline void wipe(std::span<std::uint8_t> s) { mbedtls_platform_zeroize(s.data(), s.size()); }
template <std::size_t N>
inline void wipe(std::array<std::uint8_t, N>& a) { mbedtls_platform_zeroize(a.data(), N); }
inline void wipe(std::vector<std::uint8_t>& v) { mbedtls_platform_zeroize(v.data(), v.size()); }

// Wipes a byte array when the scope ends (PIN hashes, derived keys).
template <std::size_t N>
struct wiped_array : std::array<std::uint8_t, N> {
  wiped_array() : std::array<std::uint8_t, N>{} {}
  wiped_array(const wiped_array&) = delete;
  wiped_array& operator=(const wiped_array&) = delete;
  ~wiped_array() { wipe(this->data(), N); }
};

// Appends to command data under construction.
class byte_writer {
 public:
  explicit byte_writer(std::vector<std::uint8_t>& out) : out_(out) {}
  byte_writer& u8(std::uint8_t v) { out_.push_back(v); return *this; }
  byte_writer& u16(std::uint16_t v) {
    out_.push_back(static_cast<std::uint8_t>(v >> 8));
    out_.push_back(static_cast<std::uint8_t>(v));
    return *this;
  }
  byte_writer& u32(std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out_.push_back(static_cast<std::uint8_t>(v >> shift));
    return *this;
  }
  byte_writer& bytes(std::span<const std::uint8_t> b) {
    out_.insert(out_.end(), b.begin(), b.end());
    return *this;
  }
  byte_writer& text(std::string_view s) {
    out_.insert(out_.end(), s.begin(), s.end());
    return *this;
  }
  // Text copied into a zero-filled field of `width` bytes (no terminator when full).
  byte_writer& field(std::string_view s, std::size_t width) {
    auto n = s.size() < width ? s.size() : width;
    out_.insert(out_.end(), s.begin(), s.begin() + static_cast<std::ptrdiff_t>(n));
    out_.insert(out_.end(), width - n, 0);
    return *this;
  }
  byte_writer& zeros(std::size_t n) { out_.insert(out_.end(), n, 0); return *this; }

 private:
  std::vector<std::uint8_t>& out_;
};

inline std::uint16_t get_u16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>((b[at] << 8) | b[at + 1]);
}
inline std::uint32_t get_u32(std::span<const std::uint8_t> b, std::size_t at) {
  return (std::uint32_t{b[at]} << 24) | (std::uint32_t{b[at + 1]} << 16) |
         (std::uint32_t{b[at + 2]} << 8) | std::uint32_t{b[at + 3]};
}

// Text taken with at most `max` characters (names, PINs).
inline std::string_view clip(std::string_view s, std::size_t max) { return s.substr(0, max); }

}  // namespace vt
