// The two curves container keys can use, named by their CKA_EC_PARAMS (the
// DER object identifier) and sized in bits as "cmapfile" records them.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vt {

struct ec_curve {
  std::uint16_t bits;
  std::size_t coordinate_bytes;  // X and Y each
  std::span<const std::uint8_t> params;
};

inline constexpr std::array<std::uint8_t, 10> P256_PARAMS{0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
inline constexpr std::array<std::uint8_t, 7> P521_PARAMS{0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x23};

inline constexpr std::array<ec_curve, 2> EC_CURVES{{{256, 32, P256_PARAMS}, {521, 66, P521_PARAMS}}};

inline const ec_curve* ec_curve_of_bits(std::uint32_t bits) {
  for (const ec_curve& c : EC_CURVES)
    if (c.bits == bits) return &c;
  return nullptr;
}

inline const ec_curve* ec_curve_of_params(std::span<const std::uint8_t> params) {
  for (const ec_curve& c : EC_CURVES)
    if (std::ranges::equal(c.params, params)) return &c;
  return nullptr;
}

}  // namespace vt
