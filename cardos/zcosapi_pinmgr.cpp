/*
 * Runs each PIN and authentication command as one exchange through a fresh PIN protocol object
 * made with the device and the stored secure-messaging flag. Most commands only check the status
 * word. GetChallenge and GetRandom share challenge and copy the returned bytes. GetPINInfo fills a
 * record, and ListPINs fills parallel identifier and state spans.
 */
#include "cardos/zcosapi_pinmgr.h"

#include "cardos/zCOSPrototcol_PinManager.h"

namespace vt {

card_result zcosapi_pinmgr::InstalPin(const instal_pin_args& args) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_PinManager p(*device_, sm_enabled_);
  return run_status(p, p.build_instal_pin(args));
}

card_result zcosapi_pinmgr::challenge(std::uint8_t p1, std::span<std::uint8_t> buffer, std::size_t& length) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_PinManager p(*device_, sm_enabled_);
  // The buffer size becomes the expected length: an 8-byte buffer asks the card for exactly 8
  // bytes, and parse_copy_out then has room for all of them.
  return run(p, p.build_get_challenge(p1, static_cast<std::uint32_t>(buffer.size())),
             [&] { return p.parse_copy_out(buffer, length); });
}

card_result zcosapi_pinmgr::GetChallenge(std::span<std::uint8_t> buffer, std::size_t& length) {
  // GetChallenge and GetRandom differ only in P1.
  return challenge(0x00, buffer, length);
}

card_result zcosapi_pinmgr::GetRandom(std::span<std::uint8_t> buffer, std::size_t& length) {
  return challenge(0x01, buffer, length);
}

card_result zcosapi_pinmgr::ExternalAuth(std::uint8_t key, std::span<const std::uint8_t, 32> cryptogram) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_PinManager p(*device_, sm_enabled_);
  // The cryptogram length is fixed at 32 by the span type, so no size check is needed before the
  // build.
  return run_status(p, p.build_external_auth(key, cryptogram));
}

card_result zcosapi_pinmgr::VerifyPIN(std::uint8_t pin, std::span<const std::uint8_t, 16> proof) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_PinManager p(*device_, sm_enabled_);
  // The 16-byte proof length is likewise fixed by the span type.
  return run_status(p, p.build_verify_pin(pin, proof));
}

card_result zcosapi_pinmgr::GetPINInfo(std::uint8_t pin, pin_info_record& info) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_PinManager p(*device_, sm_enabled_);
  return run(p, p.build_get_pin_info(pin), [&] { return p.parse_pin_info(info); });
}

card_result zcosapi_pinmgr::ListPINs(std::uint8_t selector, std::span<std::uint32_t> ids,
                                     std::span<std::uint8_t> states, std::size_t& count) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_PinManager p(*device_, sm_enabled_);
  // ids and states are filled in step, and count gives how many entries are valid.
  return run(p, p.build_list_pins(selector), [&] { return p.parse_list_pins(ids, states, count); });
}

card_result zcosapi_pinmgr::ChangePIN(std::uint8_t pin, std::span<const std::uint8_t> proof,
                                      std::span<const std::uint8_t> new_value) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_PinManager p(*device_, sm_enabled_);
  return run_status(p, p.build_change_pin(pin, proof, new_value));
}

card_result zcosapi_pinmgr::UnblockPIN(std::uint8_t mode, std::span<const std::uint8_t> first,
                                       std::span<const std::uint8_t> second) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_PinManager p(*device_, sm_enabled_);
  // first and second are concatenated by the builder with no length between them.
  return run_status(p, p.build_unblock_pin(mode, first, second));
}

card_result zcosapi_pinmgr::UnLoadPIN(std::span<const std::uint8_t> value) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_PinManager p(*device_, sm_enabled_);
  return run_status(p, p.build_unload_pin(value));
}

card_result zcosapi_pinmgr::ClearSecureState() {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_PinManager p(*device_, sm_enabled_);
  // A case-1 command with no data, so success rests on the status word alone.
  return run_status(p, p.build_clear_secure_state());
}

}  // namespace vt
