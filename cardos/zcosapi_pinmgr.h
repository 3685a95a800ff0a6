// PIN and authentication commands. The PIN sequences built on them (PIN
// proof, change, unblock, device authentication) are in pin_sequences.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cardos/pin_records.h"
#include "cardos/zcosapi_base.h"

namespace vt {

class zcosapi_pinmgr : public zcosapi_base {
 public:
  using zcosapi_base::zcosapi_base;

  card_result InstalPin(const instal_pin_args& args);
  // Asks for buffer.size() bytes (P1 0: a challenge for a proof; P1 1 in
  // GetRandom: random bytes); the card's bytes are copied out.
  card_result GetChallenge(std::span<std::uint8_t> buffer, std::size_t& length);
  card_result GetRandom(std::span<std::uint8_t> buffer, std::size_t& length);
  card_result ExternalAuth(std::uint8_t key, std::span<const std::uint8_t, 32> cryptogram);
  card_result VerifyPIN(std::uint8_t pin, std::span<const std::uint8_t, 16> proof);
  // Success only with an 11-byte record.
  card_result GetPINInfo(std::uint8_t pin, pin_info_record& info);
  // The identifiers and status bytes of the card's PINs.
  card_result ListPINs(std::uint8_t selector, std::span<std::uint32_t> ids, std::span<std::uint8_t> states,
                       std::size_t& count);
  card_result ChangePIN(std::uint8_t pin, std::span<const std::uint8_t> proof,
                        std::span<const std::uint8_t> new_value);
  card_result UnblockPIN(std::uint8_t mode, std::span<const std::uint8_t> first,
                         std::span<const std::uint8_t> second);
  card_result UnLoadPIN(std::span<const std::uint8_t> value);
  card_result ClearSecureState();

 private:
  card_result challenge(std::uint8_t p1, std::span<std::uint8_t> buffer, std::size_t& length);
};

}  // namespace vt
