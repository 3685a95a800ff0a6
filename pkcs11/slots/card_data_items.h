// The card data items a token reads with "GetData", and the fields of the
// 128-byte token record (item 0x0101): zero-padded texts at fixed offsets.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vt::data_item {

inline constexpr std::uint16_t TOKEN_RECORD = 0x0101;
inline constexpr std::uint16_t VERSIONS = 0x0102;
inline constexpr std::uint16_t MEMORY = 0x0103;
inline constexpr std::uint16_t FIPS_MODE = 0x0104;
// Login state: byte 1 the lowest verified PIN (0: nobody); bytes 2-3 the
// verified PINs, bit n for PIN n, big-endian.
inline constexpr std::uint16_t LOGIN_STATE = 0x0108;
inline constexpr std::size_t LOGIN_LOWEST_PIN = 1;
inline constexpr std::size_t LOGIN_PIN_MASK = 2;
inline constexpr std::uint16_t SM_EXPECTED = 0x0109;

inline constexpr std::size_t RECORD_SIZE = 128;
inline constexpr std::size_t RECORD_MANUFACTURER = 0;
inline constexpr std::size_t RECORD_MODEL = 32;
inline constexpr std::size_t RECORD_LABEL = 64;
inline constexpr std::size_t RECORD_SERIAL = 96;

}  // namespace vt::data_item
