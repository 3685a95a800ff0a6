// pkcs11_token_cryption_handler: secret keys used inside the card through its
// session-key slot 2. A key generated on the card is saved from slot 2 under
// its own card key number (its CKA_SECRET_SLOT + 3) and loaded back into
// slot 2 for use; a key whose value the module holds is imported into slot 2
// (wrapped, cardos/session_key_sequences.h). The card then ciphers the data,
// sent in pieces of at most 1024 bytes. Slot 2 is one for the whole card:
// every start overwrites it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <p11-kit/pkcs11.h>

namespace vt {

class device_base;
class pkcs11_mechanism_host;
class pkcs11_object;
struct pkcs11_algo;

class pkcs11_token_cryption_handler {
 public:
  static constexpr std::uint8_t session_key = 2;
  static constexpr std::size_t piece = 1024;

  explicit pkcs11_token_cryption_handler(pkcs11_mechanism_host* host) : host_(host) {}

  // The card algorithm for a descriptor and key length: the AES and triple
  // DES identifiers of that key size, in the descriptor's mode; 0 when the
  // card has none.
  static std::uint32_t card_algorithm_for(const pkcs11_algo& algo, std::size_t key_length);

  // A new random key for `algorithm` made by the card in slot 2 and saved
  // under the key's card key number; the value never leaves the card.
  CK_RV generate(const pkcs11_object& key, std::uint32_t algorithm);

  // Puts the key into slot 2 and starts the card's cipher on it.
  CK_RV start(const pkcs11_object& key, const pkcs11_algo& algo, std::span<const std::uint8_t> iv, bool encrypting);
  // Output the card gives for `length` more bytes (final: and the end).
  [[nodiscard]] std::size_t output_size(std::size_t length, bool final_step) const;
  // Sends `in` in pieces; the card's output goes to `out` (which holds at
  // least output_size bytes) and its length to `produced`.
  CK_RV run(std::span<const std::uint8_t> in, bool final_step, std::span<std::uint8_t> out, std::size_t& produced);

 private:
  CK_RV device(device_base*& out);
  // One update or final command.
  CK_RV send(device_base* dev, std::span<const std::uint8_t> data, bool last, std::span<std::uint8_t> out,
             std::size_t& produced);

  pkcs11_mechanism_host* host_;
  std::size_t block_ = 0;
  bool pad_ = false;
  bool encrypting_ = true;
  std::size_t held_ = 0;  // bytes the card holds of the running operation
};

}  // namespace vt
