// Command builders and response decoders of the PIN and authentication
// commands. "InstalPin", "ChangePIN", "UnblockPIN" and "UnLoadPIN" have the
// fixed class 0x84: they always go out wrapped.
#pragma once

#include <cstdint>
#include <span>

#include "cardos/pin_records.h"
#include "cardos/zCOSProtocol_Base.h"

namespace vt {

class zCOSPrototcol_PinManager : public zCOSProtocol_Base {
 public:
  using zCOSProtocol_Base::zCOSProtocol_Base;

  card_result build_instal_pin(const instal_pin_args& args);
  // P1 0 for a challenge, 1 for random bytes; Le = length.
  card_result build_get_challenge(std::uint8_t p1, std::uint32_t length);
  card_result build_external_auth(std::uint8_t key, std::span<const std::uint8_t, 32> cryptogram);
  card_result build_verify_pin(std::uint8_t pin, std::span<const std::uint8_t, 16> proof);
  card_result build_get_pin_info(std::uint8_t pin);
  bool parse_pin_info(pin_info_record& out);
  card_result build_list_pins(std::uint8_t selector);
  // Consecutive 11-byte records: identifier (32-bit) and status byte of each.
  bool parse_list_pins(std::span<std::uint32_t> ids, std::span<std::uint8_t> states, std::size_t& count);
  card_result build_change_pin(std::uint8_t pin, std::span<const std::uint8_t> proof,
                               std::span<const std::uint8_t> new_value);
  card_result build_unblock_pin(std::uint8_t mode, std::span<const std::uint8_t> first,
                                std::span<const std::uint8_t> second);
  card_result build_unload_pin(std::span<const std::uint8_t> value);
  card_result build_clear_secure_state();
};

}  // namespace vt
