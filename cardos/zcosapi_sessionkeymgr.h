// Session-key commands: the agreement steps, generating and importing keys
// into card key slots, and the card's symmetric cipher in chunks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cardos/p521_agreement.h"
#include "cardos/zcosapi_base.h"

namespace vt {

class zcosapi_sessionkeymgr : public zcosapi_base {
 public:
  using zcosapi_base::zcosapi_base;

  // `value` receives the 32-bit value ahead of the card's blob.
  card_result SessionKeyKAS_CardKey(std::uint32_t& value, ec_blob& card_blob);
  card_result SessionKeyKAS_HostKey(std::uint32_t algorithm, std::span<const std::uint8_t> party_info,
                                    const ec_blob& host_blob);
  card_result GenSessionKey(std::uint8_t key, std::uint32_t algorithm);
  card_result SymImportSessionKey(std::uint8_t key, std::uint32_t algorithm, std::span<const std::uint8_t> key_bytes);
  // An empty IV sends the command without data.
  card_result SymCryptInit(std::uint8_t key, std::uint8_t mode, std::span<const std::uint8_t> iv);
  // Output bytes are copied when they fit `out` (else the result is 0x9000).
  card_result SymEncryptUpdate(std::span<const std::uint8_t> data, std::span<std::uint8_t> out, std::size_t& length);
  card_result SymEncryptFinal(std::span<const std::uint8_t> data, std::span<std::uint8_t> out, std::size_t& length);
  card_result SymDecryptUpdate(std::span<const std::uint8_t> data, std::span<std::uint8_t> out, std::size_t& length);
  card_result SymDecryptFinal(std::span<const std::uint8_t> data, std::span<std::uint8_t> out, std::size_t& length);
  card_result SaveSession(std::uint8_t key_slot, std::uint8_t index);
  card_result LoadSession(std::uint8_t key_slot, std::uint8_t index);

 private:
  card_result cipher_step(std::uint8_t ins, bool final_step, std::span<const std::uint8_t> data,
                          std::span<std::uint8_t> out, std::size_t& length);
};

}  // namespace vt
