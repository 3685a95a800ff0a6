// Host keys loaded into the card's session-key slots. The key travels
// wrapped (RFC 3394) under a transport key agreed with the card for AES-256
// CBC; the transport key is agreed once per card and kept for the life of the
// process.
#pragma once

#include <cstdint>
#include <span>

#include "cardos/card_result.h"
#include "device/device_base.h"

namespace vt {

// GenSessionKey(slot, algorithm), then SymImportSessionKey(slot, algorithm,
// wrapped key). `key` must be a whole number of 8-byte blocks, 16 to 64
// bytes (else 2, nothing sent). When the card refuses a transport key kept
// from before (it was reset, or another process agreed a new one), a new
// key is agreed and the import sent once more. 1 when the device is not
// registered; otherwise the first failing command's result.
card_result load_host_key(device_base* device, std::uint8_t slot, std::uint32_t algorithm,
                          std::span<const std::uint8_t> key);

// Forgets every transport key kept (tests; a card that was formatted).
void forget_transport_keys();

}  // namespace vt
