// Status words the card answers with.
#pragma once

#include <cstdint>

namespace vtsim::sw {

inline constexpr std::uint16_t ok = 0x9000;
inline constexpr std::uint16_t wrong_length = 0x6700;
inline constexpr std::uint16_t incompatible_file = 0x6981;
inline constexpr std::uint16_t security_not_satisfied = 0x6982;
inline constexpr std::uint16_t blocked = 0x6983;
inline constexpr std::uint16_t reference_not_usable = 0x6984;
inline constexpr std::uint16_t conditions_not_satisfied = 0x6985;
inline constexpr std::uint16_t sm_missing = 0x6987;
inline constexpr std::uint16_t sm_incorrect = 0x6988;
inline constexpr std::uint16_t wrong_data = 0x6A80;
inline constexpr std::uint16_t file_not_found = 0x6A82;
inline constexpr std::uint16_t not_enough_memory = 0x6A84;
inline constexpr std::uint16_t wrong_p1p2 = 0x6A86;
inline constexpr std::uint16_t data_not_found = 0x6A88;
inline constexpr std::uint16_t file_exists = 0x6A89;
inline constexpr std::uint16_t wrong_offset = 0x6B00;
inline constexpr std::uint16_t ins_not_supported = 0x6D00;
inline constexpr std::uint16_t cla_not_supported = 0x6E00;
inline constexpr std::uint16_t no_precise_diagnosis = 0x6F00;

// The remaining-tries count goes in the low nibble, clamped to 15: tries_left(3) is 0x63C3 and
// tries_left(20) is 0x63CF.
inline constexpr std::uint16_t tries_left(unsigned n) { return static_cast<std::uint16_t>(0x63C0 | (n > 15 ? 15 : n)); }
// A correct PIN that must still be changed: verified, with the tries count in the low nibble.
inline constexpr std::uint16_t verified_must_change(unsigned n) {
  // Same clamp as tries_left, but on 0x64C0: verified_must_change(2) is 0x64C2.
  return static_cast<std::uint16_t>(0x64C0 | (n > 15 ? 15 : n));
}

}  // namespace vtsim::sw
