/*
 * Builds PIN and device-authentication flows out of single card commands. A proof is computed on
 * the host from a fresh card challenge and sent in place of the secret. For PINs this is AES-128
 * of 16 bytes under the hashed PIN; for the device it is 32 bytes under the built-in device key.
 * Commands carrying new PIN values first run a key agreement, then send only that command under
 * the secure-messaging flag. Tries-left status words are decoded into the caller's counter after
 * the command returns.
 */
#include "cardos/pin_sequences.h"

#include <algorithm>

#include "cardos/card_bytes.h"
#include "cardos/card_crypto.h"
#include "cardos/device_key.h"
#include "cardos/secure_messaging.h"
#include "cardos/zcosapi_devmgr.h"
#include "cardos/zcosapi_pinmgr.h"
#include "device/device_registry.h"

namespace vt {
namespace {

// The largest request per GetRandom. For example, 2500 bytes are fetched as 1024, 1024 and 452.
constexpr std::size_t RANDOM_PIECE = 1024;

std::span<const std::uint8_t> bytes_of(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

// A challenge of exactly out.size() bytes (another size is a wrong-size answer).
card_result challenge(device_base* device, std::span<std::uint8_t> out) {
  std::size_t got = 0;
  card_result r = zcosapi_pinmgr(device).GetChallenge(out, got);
  // Only an exact size counts. A shorter answer becomes CARD_WRONG_SIZE instead of leaving zero
  // bytes in the challenge.
  if (r == CARD_OK && got != out.size()) return CARD_WRONG_SIZE;
  return r;
}

card_result proof_for(device_base* device, std::string_view text, std::span<std::uint8_t, 16> proof) {
  std::array<std::uint8_t, 16> ch{};
  if (card_result r = challenge(device, ch); r != CARD_OK) return r;
  // A local encryption failure is reported as CARD_NO_RESPONSE, since no card status exists for
  // it.
  return pin_proof(text, ch, proof) == 0 ? CARD_OK : CARD_NO_RESPONSE;
}

card_result cryptogram_for(device_base* device, std::span<std::uint8_t, 32> cryptogram) {
  std::array<std::uint8_t, 32> ch{};
  if (card_result r = challenge(device, ch); r != CARD_OK) return r;
  wiped_array<32> key;
  load_device_key(key);
  return device_cryptogram(ch, key, cryptogram) == 0 ? CARD_OK : CARD_NO_RESPONSE;
}

// The low nibble of 0x63Cx or 0x64Cx is the count, so 0x63C2 sets remaining to 2. Other words
// leave it unchanged.
bool tries_word(card_result r) { return (r & 0xFFF0) == 0x63C0 || (r & 0xFFF0) == 0x64C0; }

void note_tries(card_result r, std::uint32_t& remaining) {
  if (tries_word(r)) remaining = r & 0x0F;
}

// Sends `command` with the secure-messaging flag set and notes the tries left
// the card reports.
template <typename Command>
card_result send_protected(std::uint32_t& remaining, Command command) {
  card_result r;
  {
    // The flag is set only for this command and released before the status is examined.
    sm_flag_scope protected_command;
    r = command();
  }
  note_tries(r, remaining);
  return r;
}

}  // namespace

int pin_proof(std::string_view pin, std::span<const std::uint8_t, 16> challenge,
              std::span<std::uint8_t, 16> proof) {
  wiped_array<32> h;
  // The PIN text is cut to 32 characters before hashing, and only the first half of the digest
  // becomes the AES-128 key.
  int rc = sha256(bytes_of(clip(pin, 32)), h);
  if (rc == 0) rc = aes_ecb_encrypt(std::span(h).first(16), challenge, proof);
  return rc;
}

int device_cryptogram(std::span<const std::uint8_t, 32> challenge, std::span<const std::uint8_t, 32> key,
                      std::span<std::uint8_t, 32> cryptogram) {
  return aes_ecb_encrypt(key, challenge, cryptogram);
}

card_result pin_info(device_base* device, std::uint8_t pin, std::uint32_t& remaining, bool& must_change) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  pin_info_record info;
  card_result r = zcosapi_pinmgr(device).GetPINInfo(pin, info);
  if (r == CARD_OK) {
    remaining = info.remaining_tries();
    must_change = info.must_change();
  }
  return r;
}

card_result verify_pin(device_base* device, std::uint8_t pin, std::string_view text, std::uint32_t& remaining) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  wiped_array<16> proof;
  card_result r = proof_for(device, text, proof);
  if (r == CARD_OK) r = zcosapi_pinmgr(device).VerifyPIN(pin, proof);
  note_tries(r, remaining);
  // A blocked answer carries no nibble, so the count is forced to 0 here.
  if (r == SW_AUTH_BLOCKED) remaining = 0;
  return r;
}

card_result change_pin(device_base* device, std::uint8_t pin, std::string_view old_text, std::string_view new_text,
                       std::uint32_t& remaining) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  // The key agreement comes first. The challenge and proof that follow are sent with whatever flag
  // the caller already had, and only the change itself is protected.
  if (card_result r = zcosapi_devmgr(device).establish_secure_messaging(); r != CARD_OK) return r;
  wiped_array<16> proof;
  if (card_result r = proof_for(device, old_text, proof); r != CARD_OK) return r;
  return send_protected(remaining, [&] { return zcosapi_pinmgr(device).ChangePIN(pin, proof, bytes_of(new_text)); });
}

card_result unblock_pin(device_base* device, std::string_view so_text, std::string_view new_user_text,
                        std::uint32_t& remaining) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  if (card_result r = zcosapi_devmgr(device).establish_secure_messaging(); r != CARD_OK) return r;
  wiped_array<16> proof;
  if (card_result r = proof_for(device, so_text, proof); r != CARD_OK) return r;
  // Mode 0x00 authenticates with the SO PIN proof. Mode 0x01 below sends the caller's unblock code
  // as given.
  return send_protected(remaining,
                        [&] { return zcosapi_pinmgr(device).UnblockPIN(0x00, proof, bytes_of(new_user_text)); });
}

card_result remote_unblock_pin(device_base* device, std::span<const std::uint8_t> unblock_code,
                               std::span<const std::uint8_t> new_pin, std::uint32_t& remaining) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  if (card_result r = zcosapi_devmgr(device).establish_secure_messaging(); r != CARD_OK) return r;
  return send_protected(remaining, [&] { return zcosapi_pinmgr(device).UnblockPIN(0x01, unblock_code, new_pin); });
}

card_result set_user_pin(device_base* device, std::string_view new_user_text) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  if (card_result r = zcosapi_devmgr(device).establish_secure_messaging(); r != CARD_OK) return r;
  // Held until UnLoadPIN returns, so only that command is wrapped.
  sm_flag_scope protected_command;
  return zcosapi_pinmgr(device).UnLoadPIN(bytes_of(new_user_text));
}

card_result authenticate_device(device_base* device, std::uint8_t key) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  wiped_array<32> cryptogram;
  if (card_result r = cryptogram_for(device, cryptogram); r != CARD_OK) return r;
  return zcosapi_pinmgr(device).ExternalAuth(key, cryptogram);
}

card_result reset_device_key(device_base* device) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  wiped_array<32> cryptogram;
  if (card_result r = cryptogram_for(device, cryptogram); r != CARD_OK) return r;
  wiped_array<32> key;
  load_device_key(key);
  // The cryptogram proves the current key 1, and the configured device key is sent as its new
  // value.
  return zcosapi_pinmgr(device).ChangePIN(0x01, cryptogram, key);
}

card_result get_random(device_base* device, std::span<std::uint8_t> buffer) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  // An empty buffer sends no command and returns 0.
  for (std::size_t at = 0; at < buffer.size();) {
    const auto piece = buffer.subspan(at, std::min(RANDOM_PIECE, buffer.size() - at));
    std::size_t got = 0;
    card_result r = zcosapi_pinmgr(device).GetRandom(piece, got);
    if (r == CARD_OK && got != piece.size()) r = CARD_WRONG_SIZE;
    if (r != CARD_OK) return r;
    at += piece.size();
  }
  return CARD_OK;
}

}  // namespace vt
