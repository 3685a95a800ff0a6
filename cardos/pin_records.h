// Records of the PIN commands: what "InstalPin" installs and what
// "GetPINInfo" reports.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vt {

inline constexpr std::uint8_t PIN_SO = 1;
inline constexpr std::uint8_t PIN_USER = 2;
inline constexpr std::size_t PIN_MAX_CHARS = 32;

// "InstalPin" data (44 bytes on the wire).
struct instal_pin_args {
  std::uint8_t pin = 0;             // PIN identifier
  std::uint32_t algorithm = 0;      // 0x40002000 for SO and user PINs, 0x4FFFFFFF for empty slots
  std::uint8_t pin_type = 0;        // 0x82 for SO and user PINs, 0x84 for empty slots
  std::uint8_t retry_limit = 0;     // also the initial remaining tries
  std::string_view value;           // at most 32 characters, zero-filled
  std::uint8_t access1 = 0xFF;
  std::uint8_t access2 = 0xFF;
  std::uint8_t extra1 = 0;          // 0 SO, 1 user, 0 empty slots
  std::uint8_t extra2 = 0;          // 16 SO, 1 user, 0 empty slots
};

// "GetPINInfo" for one PIN: a 32-bit value then seven bytes.
struct pin_info_record {
  std::array<std::uint8_t, 11> bytes{};
  [[nodiscard]] std::uint8_t remaining_tries() const { return bytes[5]; }
  [[nodiscard]] bool must_change() const { return bytes[10] != 0; }
};

}  // namespace vt
