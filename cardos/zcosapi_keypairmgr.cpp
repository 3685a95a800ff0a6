/*
 * Runs the key-pair commands as single exchanges on the asymmetric protocol object. Generation and
 * both imports only check the status word, and export decodes the algorithm and the blob. Signing,
 * en/decryption and the key operation share the private helper operation, which differs only by
 * instruction byte and hash identifier. Its parse step yields a 32-bit value followed by result
 * bytes copied into out.
 */
#include "cardos/zcosapi_keypairmgr.h"

#include "cardos/zCOSPrototcol_AsymManager.h"

namespace vt {

card_result zcosapi_keypairmgr::AsymGenKeypair(std::uint16_t public_file, std::uint16_t private_file,
                                               std::uint32_t algorithm, std::uint8_t mode) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_AsymManager p(*device_, sm_enabled_);
  return run_status(p, p.build_gen_keypair(public_file, private_file, algorithm, mode));
}

card_result zcosapi_keypairmgr::AsymImportPub(std::uint16_t file, std::uint32_t algorithm, std::uint8_t mode,
                                              std::span<const std::uint8_t> blob) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_AsymManager p(*device_, sm_enabled_);
  return run_status(p, p.build_import_pub(file, algorithm, mode, blob));
}

card_result zcosapi_keypairmgr::AsymImportPri(std::uint16_t file, std::uint16_t second, std::uint32_t algorithm,
                                              std::uint8_t mode, std::span<const std::uint8_t> wrapped_key) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_AsymManager p(*device_, sm_enabled_);
  return run_status(p, p.build_import_pri(file, second, algorithm, mode, wrapped_key));
}

card_result zcosapi_keypairmgr::AsymExportPub(std::uint16_t file, std::uint32_t& algorithm,
                                              std::span<std::uint8_t> blob, std::size_t& blob_length) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_AsymManager p(*device_, sm_enabled_);
  // algorithm, blob and blob_length are filled by the parse step, which runs only after a
  // successful build and exchange.
  return run(p, p.build_export_pub(file), [&] { return p.parse_export_pub(algorithm, blob, blob_length); });
}

card_result zcosapi_keypairmgr::operation(std::uint8_t ins, std::uint16_t file, std::uint32_t hash_id,
                                          std::span<const std::uint8_t> data, std::uint32_t& value,
                                          std::span<std::uint8_t> out, std::size_t& length) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_AsymManager p(*device_, sm_enabled_);
  // Returns the build result, the exchange result, or the card's status when
  // parse_operation_result rejects the answer.
  return run(p, p.build_private_operation(ins, file, hash_id, data),
             [&] { return p.parse_operation_result(value, out, length); });
}

card_result zcosapi_keypairmgr::AsymSign(std::uint16_t file, std::uint32_t hash_id,
                                         std::span<const std::uint8_t> data, std::uint32_t& value,
                                         std::span<std::uint8_t> out, std::size_t& length) {
  // Only signing passes a caller-given hash identifier; the other two operations send 0.
  return operation(INS_ASYM_SIGN, file, hash_id, data, value, out, length);
}

card_result zcosapi_keypairmgr::AsymEnDecrypt(std::uint16_t file, std::span<const std::uint8_t> data,
                                              std::uint32_t& value, std::span<std::uint8_t> out,
                                              std::size_t& length) {
  // Same helper with the en/decrypt instruction and hash identifier 0.
  return operation(INS_ASYM_EN_DECRYPT, file, 0, data, value, out, length);
}

card_result zcosapi_keypairmgr::AsymKeyOperation(std::uint16_t file, std::span<const std::uint8_t> data,
                                                 std::uint32_t& value, std::span<std::uint8_t> out,
                                                 std::size_t& length) {
  // Same helper with the key-operation instruction and hash identifier 0.
  return operation(INS_ASYM_KEY_OPERATION, file, 0, data, value, out, length);
}

}  // namespace vt
