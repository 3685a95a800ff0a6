/*
 * Builds the PIN and authentication commands and decodes their answers, one method per command,
 * each handing the inherited build the command name, APDU case, class, instruction, P1, P2, data
 * and, for answers, an expected length of 0. A caller builds, exchanges, then calls the matching
 * parse method. Each parse method first checks the status word with parse_status and only then
 * reads response_data. Class bytes are either fixed or taken from cla_00_04() or cla_80_84().
 */
#include "cardos/zCOSPrototcol_PinManager.h"

#include <algorithm>

#include "cardos/card_bytes.h"

namespace vt {

card_result zCOSPrototcol_PinManager::build_instal_pin(const instal_pin_args& a) {
  // The record goes in this order: PIN number, 32-bit algorithm, type, the retry limit in two
  // consecutive bytes, the value in a field of PIN_MAX_CHARS bytes, then four single bytes.
  auto data = data_buffer(44);
  byte_writer(data)
      .u8(a.pin)
      .u32(a.algorithm)
      .u8(a.pin_type)
      .u8(a.retry_limit)
      .u8(a.retry_limit)
      .field(a.value, PIN_MAX_CHARS)
      .u8(a.access1)
      .u8(a.access2)
      .u8(a.extra1)
      .u8(a.extra2);
  return build("InstalPin", APDU_CASE_3_AUTO, 0x84, 0x31, 0x00, 0x00, std::move(data));
}

card_result zCOSPrototcol_PinManager::build_get_challenge(std::uint8_t p1, std::uint32_t length) {
  return build("GetChallenge", APDU_CASE_2_AUTO, 0x00, 0x84, p1, 0x00, {}, length);
}

card_result zCOSPrototcol_PinManager::build_external_auth(std::uint8_t key,
                                                          std::span<const std::uint8_t, 32> cryptogram) {
  std::vector<std::uint8_t> data(cryptogram.begin(), cryptogram.end());
  return build("ExternalAuth", APDU_CASE_3_AUTO, 0x00, 0x82, 0x00, key, std::move(data));
}

card_result zCOSPrototcol_PinManager::build_verify_pin(std::uint8_t pin, std::span<const std::uint8_t, 16> proof) {
  std::vector<std::uint8_t> data(proof.begin(), proof.end());
  // Unlike the other PIN commands here, VerifyPIN takes its class from cla_00_04(), and the PIN
  // number travels in P2 with P1 fixed at 0.
  return build("VerifyPIN", APDU_CASE_3_AUTO, cla_00_04(), 0x20, 0x00, pin, std::move(data));
}

card_result zCOSPrototcol_PinManager::build_get_pin_info(std::uint8_t pin) {
  return build("GetPINInfo", APDU_CASE_2_AUTO, cla_80_84(), 0x32, 0x00, pin, {}, 0);
}

bool zCOSPrototcol_PinManager::parse_pin_info(pin_info_record& out) {
  // The record is filled only when the card returns exactly as many bytes as it holds; any other
  // length fails and leaves out untouched.
  if (!parse_status() || response_data().size() != out.bytes.size()) return false;
  std::copy(response_data().begin(), response_data().end(), out.bytes.begin());
  return true;
}

card_result zCOSPrototcol_PinManager::build_list_pins(std::uint8_t selector) {
  // Same instruction as build_get_pin_info, but with the selector in P1 and P2 fixed at 3 instead
  // of P1 0 and the PIN number.
  return build("GetPINInfo", APDU_CASE_2_AUTO, cla_80_84(), 0x32, selector, 0x03, {}, 0);
}

bool zCOSPrototcol_PinManager::parse_list_pins(std::span<std::uint32_t> ids, std::span<std::uint8_t> states,
                                               std::size_t& count) {
  if (!parse_status()) return false;
  const auto data = response_data();
  constexpr std::size_t RECORD = 11;
  const std::size_t n = data.size() / RECORD;
  // Example: 33 data bytes give three records; 34 bytes, or more records than either span can
  // hold, fail with count left as it was. Only the first five bytes of each record are read.
  if (data.size() % RECORD != 0 || n > ids.size() || n > states.size()) return false;
  for (std::size_t i = 0; i < n; ++i) {
    ids[i] = get_u32(data, i * RECORD);
    states[i] = data[i * RECORD + 4];
  }
  count = n;
  return true;
}

card_result zCOSPrototcol_PinManager::build_change_pin(std::uint8_t pin, std::span<const std::uint8_t> proof,
                                                       std::span<const std::uint8_t> new_value) {
  // Proof and new value are joined with no length or separator between them.
  auto data = data_buffer(proof.size() + new_value.size());
  byte_writer(data).bytes(proof).bytes(new_value);
  return build("ChangePIN", APDU_CASE_3_AUTO, 0x84, 0x33, 0x00, pin, std::move(data));
}

card_result zCOSPrototcol_PinManager::build_unblock_pin(std::uint8_t mode, std::span<const std::uint8_t> first,
                                                        std::span<const std::uint8_t> second) {
  auto data = data_buffer(first.size() + second.size());
  byte_writer(data).bytes(first).bytes(second);
  return build("UnblockPIN", APDU_CASE_3_AUTO, 0x84, 0x34, mode, 0x02, std::move(data));
}

card_result zCOSPrototcol_PinManager::build_unload_pin(std::span<const std::uint8_t> value) {
  auto data = data_buffer(value.size());
  byte_writer(data).bytes(value);
  // Same instruction as UnblockPIN, with P1 and P2 both 2 and a single value as data.
  return build("UnLoadPIN", APDU_CASE_3_AUTO, 0x84, 0x34, 0x02, 0x02, std::move(data));
}

card_result zCOSPrototcol_PinManager::build_clear_secure_state() {
  return build("ClearSecureState", APDU_CASE_1, cla_80_84(), 0x35, 0x00, 0x00);
}

}  // namespace vt
