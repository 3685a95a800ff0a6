// CRC-16/KERMIT, the hash the card uses for file identifiers derived from names.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace vtsim {

std::uint16_t crc16_kermit(std::span<const std::uint8_t> data);
std::uint16_t crc16_kermit(std::string_view text);

}  // namespace vtsim
