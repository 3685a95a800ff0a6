/*
 * Free functions that let code outside the command layer drive one registered device. Each first
 * checks the device, then builds a fresh manager object for that single call and returns its
 * answer unchanged. The session-key agreement is the only multi-step function. It fetches the
 * card's ephemeral P-521 point, creates the host's own, computes and checks the shared secret,
 * sends the host point, and only then derives the key from the secret with the SHA-512 KDF.
 */
#include "cardos/device_functions.h"

#include <algorithm>
#include <array>

#include "cardos/card_algorithms.h"
#include "cardos/card_bytes.h"
#include "cardos/zcosapi_configuremgr.h"
#include "cardos/zcosapi_devmgr.h"
#include "cardos/zcosapi_filemgr.h"
#include "cardos/zcosapi_keypairmgr.h"
#include "cardos/zcosapi_sessionkeymgr.h"
#include "device/device_registry.h"

namespace vt {

card_result open_secure_channel(device_base* device) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  return zcosapi_devmgr(device).establish_secure_messaging();
}

card_result enable_disable_cd(device_base* device, std::uint8_t p1) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  return zcosapi_configuremgr(device).EnableDisableCD(p1);
}

card_result create_directory(device_base* device, std::string_view name, std::uint16_t identifier,
                             std::uint8_t access1, std::uint8_t access2) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  return zcosapi_filemgr(device).CreateDirectory(name, identifier, access1, access2);
}

card_result create_file(device_base* device, std::uint8_t type, std::uint16_t identifier, std::uint16_t size,
                        std::string_view name, std::uint8_t access1, std::uint8_t access2, std::uint8_t access3) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  return zcosapi_filemgr(device).CreateFile(type, identifier, size, name, access1, access2, access3);
}

card_result delete_file_by_id(device_base* device, std::uint16_t identifier) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  return zcosapi_filemgr(device).DeleteById(identifier);
}

card_result update_file(device_base* device, std::string_view name, std::uint32_t offset,
                        std::span<const std::uint8_t> data, std::uint8_t mode) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  return zcosapi_filemgr(device).UpdateBinary(name, offset, data, mode);
}

card_result import_private_key(device_base* device, std::uint16_t file, std::uint16_t second,
                               std::uint32_t algorithm, std::uint8_t mode, std::span<const std::uint8_t> wrapped_key) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  return zcosapi_keypairmgr(device).AsymImportPri(file, second, algorithm, mode, wrapped_key);
}

card_result load_session(device_base* device, std::uint8_t key_slot, std::uint8_t index) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  return zcosapi_sessionkeymgr(device).LoadSession(key_slot, index);
}

card_result send_session_host_key(device_base* device, std::uint32_t algorithm,
                                  std::span<const std::uint8_t> party_info, const ec_blob& host_blob) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  return zcosapi_sessionkeymgr(device).SessionKeyKAS_HostKey(algorithm, party_info, host_blob);
}

card_result agree_session_key(device_base* device, std::uint32_t algorithm, std::span<std::uint8_t> key,
                              std::size_t& length) {
  if (check_device(device) != 0) return CARD_NOT_SENT;
  // The host-key command and the KDF both use these same 64 zero bytes, so card and host derive
  // from identical other information.
  static constexpr std::array<std::uint8_t, 64> party_info{};
  std::uint32_t value = 0;
  ec_blob card_blob{};
  // The card's public point and the 32-bit value come back first. A card status other than success
  // ends the sequence before any host key exists.
  if (card_result r = zcosapi_sessionkeymgr(device).SessionKeyKAS_CardKey(value, card_blob); r != CARD_OK) return r;

  p521_ephemeral host;
  ec_blob host_blob{};
  // From here on the codes are local: 1 for key generation, encoding or a short key span, 2 for a
  // rejected card point or failed agreement, and 4 for the KDF. These share values with
  // CARD_NOT_SENT and CARD_NO_RESPONSE.
  if (host.generate() != 0 || host.public_blob(host_blob) != 0) return 1;
  // The card's point is checked before anything more is sent.
  wiped_array<P521_SECRET_SIZE> z;
  if (host.shared_secret(card_blob, z) != 0) return 2;
  if (card_result r = zcosapi_sessionkeymgr(device).SessionKeyKAS_HostKey(algorithm, party_info, host_blob);
      r != CARD_OK)
    return r;

  // A key length of 0 passes the check below, makes the KDF write nothing, and returns 0 with
  // length 0.
  const std::size_t key_length = sym_key_lookup(algorithm).key_length;
  if (key.size() < key_length) return 1;
  wiped_array<64> derived;
  // The key is the start of one SHA-512 block. For example, a 32-byte length takes the first 32 of
  // its 64 bytes.
  if (concat_kdf_sha512(z, party_info, std::span(derived).first(key_length)) != 0) return 4;
  std::copy_n(derived.begin(), key_length, key.begin());
  length = key_length;
  return CARD_OK;
}

}  // namespace vt
