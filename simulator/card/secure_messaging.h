// The card's side of secure messaging: checking and decrypting a wrapped command,
// and wrapping the response data (AES-256-CBC with a zero IV, AES-CMAC).
#pragma once

#include <array>
#include <cstdint>
#include <optional>

#include "simulator/card/command_apdu.h"

namespace vtsim {

using sm_key = std::array<std::uint8_t, 32>;

struct unwrap_result {
  std::optional<bytes> plain;  // set when the command checked
  std::uint16_t sw = 0;        // the refusal otherwise
};

// The data field of a wrapped command is ciphertext ‖ MAC, or the MAC alone; the MAC
// covers the encoded header (CLA INS P1 P2 Lc, or the extended form) and the ciphertext.
unwrap_result sm_unwrap_command(const command_apdu& c, const sm_key& enc, const sm_key& mac);
// Response data → ciphertext of the padded data ‖ MAC over the ciphertext.
bytes sm_wrap_response(byte_view plain, const sm_key& enc, const sm_key& mac);

// Padding used on both sides: p bytes of value p up to the next multiple of 16 (a full block when aligned).
bytes pad16(byte_view data);

}  // namespace vtsim
