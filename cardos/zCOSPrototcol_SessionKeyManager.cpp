/*
 * Builds the session-key commands and decodes the card's half of the key agreement. The agreement
 * takes two exchanges: the card half (P1 and P2 both 0), whose answer parse_kas_card splits into a
 * value and the card's blob, then the host half (P1 and P2 both 1) with party information and the
 * host blob. The other builders generate, import, save or load session keys, or drive the cipher
 * steps. Key commands take their class from cla_80_84(), while SymCryptInit and the update and
 * final steps use the fixed class 0x80.
 */
#include "cardos/zCOSPrototcol_SessionKeyManager.h"

#include <algorithm>

#include "cardos/card_algorithms.h"
#include "cardos/card_bytes.h"
#include "cardos/zCOSPrototcol_DeviceManager.h"

namespace vt {
namespace {

// Maps a cipher instruction to its command name. Any byte other than the first three cases gets
// "SymDecryptFinal", not only INS_SYM_DECRYPT_FINAL.
std::string_view sym_name(std::uint8_t ins) {
  switch (ins) {
    case INS_SYM_ENCRYPT_UPDATE: return "SymEncryptUpdate";
    case INS_SYM_ENCRYPT_FINAL: return "SymEncryptFinal";
    case INS_SYM_DECRYPT_UPDATE: return "SymDecryptUpdate";
    default: return "SymDecryptFinal";
  }
}

}  // namespace

card_result zCOSPrototcol_SessionKeyManager::build_session_kas_card() {
  std::vector<std::uint8_t> data;
  // Five data bytes: the curve algorithm identifier and a zero byte, with Le 0.
  byte_writer(data).u32(ALG_EC_521).u8(0);
  return build("SessionKeyKAS", APDU_CASE_4_AUTO, cla_80_84(), 0x12, 0x00, 0x00, std::move(data), 0);
}

bool zCOSPrototcol_SessionKeyManager::parse_kas_card(std::uint32_t& value, ec_blob& card_blob) {
  // The copy takes card_blob.size() bytes starting at offset 4, so the minimum-size check is what
  // keeps it within the response. Nothing is written when the check fails.
  if (!parse_status() || response_data().size() < KAS_CARD_RESPONSE_MIN) return false;
  value = get_u32(response_data(), 0);
  std::copy_n(response_data().begin() + 4, card_blob.size(), card_blob.begin());
  return true;
}

card_result zCOSPrototcol_SessionKeyManager::build_session_kas_host(std::uint32_t algorithm,
                                                                   std::span<const std::uint8_t> party_info,
                                                                   const ec_blob& host_blob) {
  // The limit is checked before any bytes are written, so oversized party information never
  // reaches build.
  if (party_info.size() > PARTY_INFO_MAX) return CARD_NO_RESPONSE;
  std::vector<std::uint8_t> data;
  // Data: three 32-bit algorithm identifiers (curve, hash, the requested algorithm), then the
  // party information and the host blob, with no length ahead of either.
  byte_writer(data).u32(ALG_EC_521).u32(ALG_SHA512).u32(algorithm).bytes(party_info).bytes(host_blob);
  return build("SessionKeyKAS", APDU_CASE_4_AUTO, cla_80_84(), 0x12, 0x01, 0x01, std::move(data), 0);
}

card_result zCOSPrototcol_SessionKeyManager::build_gen_session_key(std::uint8_t key, std::uint32_t algorithm) {
  std::vector<std::uint8_t> data;
  byte_writer(data).u32(algorithm);
  return build("GenSessionKey", APDU_CASE_3_AUTO, cla_80_84(), 0x13, 0x00, key, std::move(data));
}

card_result zCOSPrototcol_SessionKeyManager::build_sym_import_session_key(std::uint8_t key, std::uint32_t algorithm,
                                                                         std::span<const std::uint8_t> key_bytes) {
  auto data = data_buffer(4 + key_bytes.size());
  byte_writer(data).u32(algorithm).bytes(key_bytes);
  return build("SymImportSessionKey", APDU_CASE_3_AUTO, cla_80_84(), 0x61, 0x01, key, std::move(data));
}

card_result zCOSPrototcol_SessionKeyManager::build_sym_crypt_init(std::uint8_t key, std::uint8_t mode,
                                                                 std::span<const std::uint8_t> iv) {
  // An empty IV makes this a case-1 command with no data rather than a case-3 command with an
  // empty field.
  if (iv.empty()) return build("SymCryptInit", APDU_CASE_1, 0x80, 0x63, mode, key);
  return build("SymCryptInit", APDU_CASE_3_AUTO, 0x80, 0x63, mode, key,
               std::vector<std::uint8_t>(iv.begin(), iv.end()));
}

card_result zCOSPrototcol_SessionKeyManager::build_sym_update(std::uint8_t ins, std::span<const std::uint8_t> data) {
  auto bytes = data_buffer(data.size());
  byte_writer(bytes).bytes(data);
  return build(sym_name(ins), APDU_CASE_4_AUTO, 0x80, ins, 0x00, 0x00, std::move(bytes), 0);
}

card_result zCOSPrototcol_SessionKeyManager::build_sym_final(std::uint8_t ins, std::span<const std::uint8_t> data) {
  // A non-empty final block goes through build_sym_update with the final instruction, so it is
  // built exactly like an update apart from that byte.
  if (data.empty()) return build(sym_name(ins), APDU_CASE_2_AUTO, 0x80, ins, 0x00, 0x00, {}, 0);
  return build_sym_update(ins, data);
}

card_result zCOSPrototcol_SessionKeyManager::build_save_session(std::uint8_t key_slot, std::uint8_t index) {
  // The session index goes in P1 and the key slot in P2, the reverse of the parameter order;
  // LoadSession below does the same.
  return build("SaveSession", APDU_CASE_1, cla_80_84(), 0x18, index, key_slot);
}

card_result zCOSPrototcol_SessionKeyManager::build_load_session(std::uint8_t key_slot, std::uint8_t index) {
  return build("LoadSession", APDU_CASE_1, cla_80_84(), 0x19, index, key_slot);
}

}  // namespace vt
