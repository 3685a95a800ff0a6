/*
 * Drives a card's symmetric session-key commands for AES and triple-DES operations. start puts the
 * key into the card's session key, either by sending a value the module holds or by loading a key
 * the card stored under its card key number. It then initialises the card cipher with the padding
 * flag and IV, and sets block_, pad_ and encrypting_, which run and send need. run splits input
 * into pieces for send, which predicts each answer's size with output_size and keeps in held_ the
 * bytes the card has buffered. generate has the card make a session key and save it under the
 * key's number.
 */
#include "pkcs11/mechanisms/pkcs11_token_cryption_handler.h"

#include <algorithm>
#include <array>
#include <bit>

#include "cardos/card_algorithms.h"
#include "cardos/device_functions.h"
#include "cardos/pin_sequences.h"
#include "cardos/session_key_sequences.h"
#include "cardos/zcosapi_sessionkeymgr.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/pkcs11_algo.h"
#include "pkcs11/mechanisms/pkcs11_card_keys.h"
#include "pkcs11/mechanisms/pkcs11_mechanism_host.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

// Record index 0 is card key 3, and index 15 is card key 18.
constexpr CK_ULONG first_card_key = 3;
// The largest host-held key value, in bytes, that start will copy.
constexpr std::size_t max_value = 64;

bool is_des3(std::uint32_t algorithm) {
  return algorithm == ALG_DES3_3KEY_ECB || algorithm == ALG_DES3_3KEY_CBC || algorithm == ALG_DES3_2KEY_ECB ||
         algorithm == ALG_DES3_2KEY_CBC;
}

// Odd parity in every byte of a triple-DES key, as the card expects.
void set_odd_parity(std::span<std::uint8_t> key) {
  for (auto& b : key) {
    // Keeps the top seven bits and sets bit 0 so that the byte has an odd number of ones: 0x00
    // becomes 0x01, and 0x03 becomes 0x02.
    const auto high = static_cast<std::uint8_t>(b & 0xFE);
    b = static_cast<std::uint8_t>(high | ((std::popcount(high) & 1) == 0 ? 1 : 0));
  }
}

CK_RV card_key_number(const pkcs11_object& key, std::uint8_t& number) {
  const auto* slot = key.find_attribute(CKA_SECRET_SLOT);
  if (slot == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  // The card's secret-key store has 16 records; a key outside it was never
  // stored there.
  const CK_ULONG index = slot->as_ulong();
  if (index >= 16) return CKR_KEY_HANDLE_INVALID;
  number = static_cast<std::uint8_t>(index + first_card_key);
  return CKR_OK;
}

}  // namespace

std::uint32_t pkcs11_token_cryption_handler::card_algorithm_for(const pkcs11_algo& algo, std::size_t key_length) {
  // Bit 0 marks CBC, and the key length picks the ECB id: AES takes 16, 24 or 32 bytes, triple DES
  // 16 or 24, and anything else gives 0.
  const bool cbc = (algo.card_algorithm_id & 1U) != 0;
  std::uint32_t ecb = 0;
  switch (algo.card_algorithm_id & ~1U) {
    case ALG_AES128_ECB:
      ecb = key_length == 16 ? ALG_AES128_ECB : key_length == 24 ? ALG_AES192_ECB : key_length == 32 ? ALG_AES256_ECB : 0;
      break;
    case ALG_DES3_3KEY_ECB:
      ecb = key_length == 16 ? ALG_DES3_2KEY_ECB : key_length == 24 ? ALG_DES3_3KEY_ECB : 0;
      break;
    default: break;
  }
  return ecb == 0 ? 0 : ecb | (cbc ? 1U : 0U);
}

CK_RV pkcs11_token_cryption_handler::device(device_base*& out) {
  pkcs11_card_keys* card = host_ != nullptr ? host_->card_keys() : nullptr;
  if (card == nullptr) return CKR_DEVICE_ERROR;
  return card->card_device(out);
}

CK_RV pkcs11_token_cryption_handler::generate(const pkcs11_object& key, std::uint32_t algorithm) {
  std::uint8_t number = 0;
  if (CK_RV rv = card_key_number(key, number); rv != CKR_OK) return rv;
  device_base* dev = nullptr;
  if (CK_RV rv = device(dev); rv != CKR_OK) return rv;
  std::uint32_t remaining = 0;
  bool must_change = false;
  // pin_info must return CARD_OK before a key is generated; remaining and must_change are not
  // read.
  if (const card_result r = pin_info(dev, 2, remaining, must_change); r != CARD_OK) return r;
  if (const card_result r = zcosapi_sessionkeymgr(dev).GenSessionKey(session_key, algorithm); r != CARD_OK) return r;
  return zcosapi_sessionkeymgr(dev).SaveSession(session_key, number);
}

CK_RV pkcs11_token_cryption_handler::start(const pkcs11_object& key, const pkcs11_algo& algo,
                                           std::span<const std::uint8_t> iv, bool encrypting) {
  device_base* dev = nullptr;
  if (CK_RV rv = device(dev); rv != CKR_OK) return rv;
  if (const auto* value = key.find_attribute(CKA_VALUE); value != nullptr && value->length() > 0) {
    // A value the module holds goes to the card wrapped.
    if (value->length() > max_value) return CKR_KEY_SIZE_RANGE;
    const std::uint32_t algorithm = card_algorithm_for(algo, value->length());
    if (algorithm == 0) return CKR_KEY_SIZE_RANGE;
    key_buffer<max_value> bytes;
    std::ranges::copy(value->bytes(), bytes.data());
    bytes.length = value->length();
    // Parity is set on the copy sent to the card, never on the object's value.
    if (is_des3(algorithm)) set_odd_parity(bytes.room().first(bytes.length));
    if (const card_result r = load_host_key(dev, session_key, algorithm, bytes.bytes()); r != CARD_OK) return r;
  } else {
    // A key the card made stays there: it comes back from its card key number.
    std::uint8_t number = 0;
    if (CK_RV rv = card_key_number(key, number); rv != CKR_OK) return rv;
    // A card-held key has no value here, so the descriptor's key length picks the algorithm.
    const std::uint32_t algorithm = card_algorithm_for(algo, algo.key_length);
    if (algorithm == 0) return CKR_KEY_SIZE_RANGE;
    if (const card_result r = zcosapi_sessionkeymgr(dev).GenSessionKey(session_key, algorithm); r != CARD_OK)
      return r;
    if (const card_result r = load_session(dev, session_key, number); r != CARD_OK) return r;
  }
  if (const card_result r = zcosapi_sessionkeymgr(dev).SymCryptInit(session_key, algo.pad ? 1 : 0, iv); r != CARD_OK)
    return r;
  block_ = algo.block_size;
  pad_ = algo.pad;
  encrypting_ = encrypting;
  held_ = 0;
  return CKR_OK;
}

std::size_t pkcs11_token_cryption_handler::output_size(std::size_t length, bool final_step) const {
  // block_ is 0 until start succeeds, and until then nothing is expected.
  if (block_ == 0) return 0;
  const std::size_t total = held_ + length;
  if (final_step) {
    // Padded encryption adds up to a whole block: with block 16, 5 bytes held and 20 more, the
    // total is 25 and 32 come out.
    if (encrypting_ && pad_) return total - total % block_ + block_;
    return total;  // decryption with padding gives at most this much
  }
  // Only whole blocks come back before the end: a total of 25 with block 16 gives 16, and for
  // padded decryption a total of 32 also gives 16.
  std::size_t whole = total - total % block_;
  // Decryption with padding keeps the last whole block back until the end.
  if (!encrypting_ && pad_ && whole == total && whole > 0) whole -= block_;
  return whole;
}

CK_RV pkcs11_token_cryption_handler::send(device_base* dev, std::span<const std::uint8_t> data, bool last,
                                          std::span<std::uint8_t> out, std::size_t& produced) {
  const std::size_t expected = output_size(data.size(), last);
  // Room for one piece plus two 16-byte blocks.
  std::array<std::uint8_t, piece + 2 * 16> answer{};
  // Checked before the command, so nothing is sent when the answer could not be stored.
  if (expected > answer.size() || produced + expected > out.size()) return CKR_BUFFER_TOO_SMALL;
  std::size_t length = 0;
  zcosapi_sessionkeymgr card(dev);
  const card_result r = encrypting_ ? (last ? card.SymEncryptFinal(data, answer, length)
                                            : card.SymEncryptUpdate(data, answer, length))
                                    : (last ? card.SymDecryptFinal(data, answer, length)
                                            : card.SymDecryptUpdate(data, answer, length));
  // The card answers exactly the blocks foretold (less only where padding
  // comes off at the end); anything else is not trusted.
  CK_RV rv = r;
  if (rv == CKR_OK && (length > expected || (!last && length != expected))) rv = CKR_DEVICE_ERROR;
  if (rv == CKR_OK) {
    std::copy_n(answer.begin(), length, out.begin() + static_cast<std::ptrdiff_t>(produced));
    produced += length;
    // held_ counts the input the card still holds: with nothing held, 20 bytes sent with block 16
    // give 16 out and 4 held.
    held_ = last ? 0 : held_ + data.size() - length;
  }
  std::ranges::fill(answer, std::uint8_t{0});
  return rv;
}

CK_RV pkcs11_token_cryption_handler::run(std::span<const std::uint8_t> in, bool final_step,
                                         std::span<std::uint8_t> out, std::size_t& produced) {
  produced = 0;
  if (in.empty() && !final_step) return CKR_OK;
  device_base* dev = nullptr;
  if (CK_RV rv = device(dev); rv != CKR_OK) return rv;
  // The final command carries the last piece, except when decrypting with
  // padding: the card keeps the last block of its updates back and takes a
  // final command only for that block, so everything goes as updates first.
  const bool final_carries_data = final_step && !(!encrypting_ && pad_);
  std::size_t at = 0;
  // With final data, the loop leaves the last piece, which may be empty, for the final command;
  // otherwise the final command gets an empty span.
  while (in.size() - at > (final_carries_data ? piece : 0)) {
    const std::size_t n = std::min(piece, in.size() - at);
    if (CK_RV rv = send(dev, in.subspan(at, n), false, out, produced); rv != CKR_OK) return rv;
    at += n;
  }
  if (!final_step) return CKR_OK;
  return send(dev, in.subspan(at), true, out, produced);
}

}  // namespace vt
