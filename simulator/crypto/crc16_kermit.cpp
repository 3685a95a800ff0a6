/*
 * Computes CRC-16/KERMIT using a table built at compile time from the reflected polynomial 0x8408,
 * with initial value 0 and no final XOR.
 */
#include "simulator/crypto/crc16_kermit.h"

#include <array>

namespace vtsim {
namespace {

constexpr std::array<std::uint16_t, 256> make_table() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned i = 0; i < 256; ++i) {
    std::uint16_t crc = static_cast<std::uint16_t>(i);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 1U) ? static_cast<std::uint16_t>((crc >> 1) ^ 0x8408U) : static_cast<std::uint16_t>(crc >> 1);
    }
    table[i] = crc;
  }
  return table;
}

constexpr auto kTable = make_table();

}  // namespace

std::uint16_t crc16_kermit(std::span<const std::uint8_t> data) {
  std::uint16_t crc = 0;
  for (std::uint8_t byte : data) {
    // The reflected form indexes the table with the low byte of crc XOR input, then shifts crc
    // right by 8.
    crc = static_cast<std::uint16_t>((crc >> 8) ^ kTable[(crc ^ byte) & 0xFFU]);
  }
  return crc;
}

std::uint16_t crc16_kermit(std::string_view text) {
  return crc16_kermit(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

}  // namespace vtsim
