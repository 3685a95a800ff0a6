// A command APDU split into its fields, short or extended, from the raw bytes.
#pragma once

#include <cstdint>
#include <optional>

#include "simulator/vtsim/bytes.h"

namespace vtsim {

struct command_apdu {
  std::uint8_t cla = 0, ins = 0, p1 = 0, p2 = 0;
  byte_view data;                // the command data field (empty for cases 1 and 2)
  std::optional<std::size_t> le; // expected length; a zero Le byte(s) means 256 (short) or 65536 (extended)
  bool extended = false;
  std::size_t header_length = 4; // bytes before the data field: 5 (short Lc) or 7 (extended Lc)
  byte_view raw;                 // the whole command as received

  // Parses ISO 7816-4 cases 1 to 4, short and extended; nullopt for anything else.
  static std::optional<command_apdu> parse(byte_view raw);
};

}  // namespace vtsim
