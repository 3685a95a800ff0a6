// The 16-bit identifier of every card file addressed by name: CRC-16/KERMIT
// of the name's bytes (reflected polynomial 0x8408, initial value 0, no final
// XOR). Sent high byte first like every other identifier.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

namespace vt {

namespace detail {
constexpr std::array<std::uint16_t, 256> make_kermit_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    auto crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit)
      crc = (crc & 1U) != 0 ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408U) : static_cast<std::uint16_t>(crc >> 1);
    table[i] = crc;
  }
  return table;
}
inline constexpr auto KERMIT_TABLE = make_kermit_table();
}  // namespace detail

constexpr std::uint16_t file_id_hash(std::string_view name) {
  std::uint16_t crc = 0;
  for (const char ch : name)
    crc = static_cast<std::uint16_t>((crc >> 8) ^
                                     detail::KERMIT_TABLE[(crc ^ static_cast<std::uint8_t>(ch)) & 0xFFU]);
  return crc;
}

}  // namespace vt
