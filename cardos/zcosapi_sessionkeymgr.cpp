/*
 * Each session-key command has the same shape. With no device it returns CARD_NOT_SENT and sends
 * nothing. Otherwise it builds a new zCOSPrototcol_SessionKeyManager over the device and the
 * sm_enabled_ flag, builds the command, and hands the build result to run_status, or to run with a
 * parse step when the card answers with data. Because a builder is made per call, nothing from one
 * command's builder carries into the next.
 */
#include "cardos/zcosapi_sessionkeymgr.h"

#include "cardos/zCOSPrototcol_SessionKeyManager.h"

namespace vt {

// This is the card side of the agreement: `value` and `card_blob` are filled only by
// parse_kas_card, which is given to run as the parse step for the response.
card_result zcosapi_sessionkeymgr::SessionKeyKAS_CardKey(std::uint32_t& value, ec_blob& card_blob) {
  // This check comes before the builder is constructed, because the builder takes `*device_` by
  // reference.
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_SessionKeyManager p(*device_, sm_enabled_);
  return run(p, p.build_session_kas_card(), [&] { return p.parse_kas_card(value, card_blob); });
}

card_result zcosapi_sessionkeymgr::SessionKeyKAS_HostKey(std::uint32_t algorithm,
                                                         std::span<const std::uint8_t> party_info,
                                                         const ec_blob& host_blob) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_SessionKeyManager p(*device_, sm_enabled_);
  return run_status(p, p.build_session_kas_host(algorithm, party_info, host_blob));
}

// Generation and import both address a card key slot by `key` plus a 32-bit algorithm, and return
// status only.
card_result zcosapi_sessionkeymgr::GenSessionKey(std::uint8_t key, std::uint32_t algorithm) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_SessionKeyManager p(*device_, sm_enabled_);
  return run_status(p, p.build_gen_session_key(key, algorithm));
}

card_result zcosapi_sessionkeymgr::SymImportSessionKey(std::uint8_t key, std::uint32_t algorithm,
                                                       std::span<const std::uint8_t> key_bytes) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_SessionKeyManager p(*device_, sm_enabled_);
  return run_status(p, p.build_sym_import_session_key(key, algorithm, key_bytes));
}

card_result zcosapi_sessionkeymgr::SymCryptInit(std::uint8_t key, std::uint8_t mode, std::span<const std::uint8_t> iv) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_SessionKeyManager p(*device_, sm_enabled_);
  return run_status(p, p.build_sym_crypt_init(key, mode, iv));
}

// This is the shared body of the four Sym*Update and Sym*Final calls. For example, SymDecryptFinal
// passes INS_SYM_DECRYPT_FINAL with final_step true, so build_sym_final gets that instruction
// byte. parse_copy_out fills `out` and `length`.
card_result zcosapi_sessionkeymgr::cipher_step(std::uint8_t ins, bool final_step, std::span<const std::uint8_t> data,
                                               std::span<std::uint8_t> out, std::size_t& length) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_SessionKeyManager p(*device_, sm_enabled_);
  // The build result is not tested here; run receives it together with the parse step.
  const card_result built = final_step ? p.build_sym_final(ins, data) : p.build_sym_update(ins, data);
  return run(p, built, [&] { return p.parse_copy_out(out, length); });
}

card_result zcosapi_sessionkeymgr::SymEncryptUpdate(std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                                                    std::size_t& length) {
  return cipher_step(INS_SYM_ENCRYPT_UPDATE, false, data, out, length);
}

card_result zcosapi_sessionkeymgr::SymEncryptFinal(std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                                                   std::size_t& length) {
  return cipher_step(INS_SYM_ENCRYPT_FINAL, true, data, out, length);
}

card_result zcosapi_sessionkeymgr::SymDecryptUpdate(std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                                                    std::size_t& length) {
  return cipher_step(INS_SYM_DECRYPT_UPDATE, false, data, out, length);
}

card_result zcosapi_sessionkeymgr::SymDecryptFinal(std::span<const std::uint8_t> data, std::span<std::uint8_t> out,
                                                   std::size_t& length) {
  return cipher_step(INS_SYM_DECRYPT_FINAL, true, data, out, length);
}

// SaveSession and LoadSession send the same two bytes, key_slot and index, through separate
// builders, and report status only.
card_result zcosapi_sessionkeymgr::SaveSession(std::uint8_t key_slot, std::uint8_t index) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_SessionKeyManager p(*device_, sm_enabled_);
  return run_status(p, p.build_save_session(key_slot, index));
}

card_result zcosapi_sessionkeymgr::LoadSession(std::uint8_t key_slot, std::uint8_t index) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_SessionKeyManager p(*device_, sm_enabled_);
  return run_status(p, p.build_load_session(key_slot, index));
}

}  // namespace vt
