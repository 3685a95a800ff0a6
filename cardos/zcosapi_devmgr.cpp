/*
 * Runs the device commands, each as one exchange on a fresh device protocol object. It also chains
 * the two key-agreement exchanges with local key generation, secret agreement and derivation in
 * establish_secure_messaging.
 */
#include "cardos/zcosapi_devmgr.h"

#include "cardos/card_bytes.h"
#include "cardos/zCOSPrototcol_DeviceManager.h"
#include "cardos/device_key.h"

namespace vt {
namespace {

// Results of the local steps of establish_secure_messaging, returned in place of a card result.
constexpr card_result KEYGEN_FAILED = 1;
constexpr card_result SECRET_FAILED = 2;
constexpr card_result DERIVE_FAILED = 4;

}  // namespace

card_result zcosapi_devmgr::GetHealthStatus(std::array<std::uint8_t, 8>& status) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_DeviceManager p(*device_, sm_enabled_);
  return run(p, p.build_get_health_status(), [&] { return p.parse_health_status(status); });
}

card_result zcosapi_devmgr::FormatDevice(std::string_view manufacturer, std::string_view model,
                                         std::string_view label, std::string_view serial, std::uint8_t mode) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  // The device key is loaded just before the build and travels in the key records of the format
  // command.
  wiped_array<32> key;
  load_device_key(key);
  zCOSPrototcol_DeviceManager p(*device_, sm_enabled_);
  return run_status(p, p.build_format_device({manufacturer, model, label, serial, mode}, key));
}

card_result zcosapi_devmgr::SecureMessageKAS_CardKey(ec_blob& card_blob) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_DeviceManager p(*device_, sm_enabled_);
  return run(p, p.build_secure_message_kas_card(), [&] { return p.parse_kas_card(card_blob); });
}

card_result zcosapi_devmgr::SecureMessageKAS_HostKey(const ec_blob& host_blob) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_DeviceManager p(*device_, sm_enabled_);
  return run_status(p, p.build_secure_message_kas_host(host_blob));
}

card_result zcosapi_devmgr::establish_secure_messaging() {
  if (device_ == nullptr) return CARD_NOT_SENT;
  ec_blob card_blob{};
  // The card's public blob must arrive first, because the shared secret is computed from it.
  if (card_result r = SecureMessageKAS_CardKey(card_blob); r != CARD_OK) return r;

  p521_ephemeral host;
  ec_blob host_blob{};
  if (host.generate() != 0 || host.public_blob(host_blob) != 0) return KEYGEN_FAILED;
  wiped_array<P521_SECRET_SIZE> z;
  if (host.shared_secret(card_blob, z) != 0) return SECRET_FAILED;
  wiped_array<64> k;
  static constexpr std::array<std::uint8_t, 64> other_info{};
  // The shared secret and a fixed 64-byte other-info input yield 64 key bytes.
  if (concat_kdf_sha512(z, other_info, k) != 0) return DERIVE_FAILED;

  // The host blob goes to the card only after every local step has passed, and set_session_keys
  // runs only once the card has accepted it, so any earlier failure returns with the device's keys
  // untouched.
  if (card_result r = SecureMessageKAS_HostKey(host_blob); r != CARD_OK) return r;
  // The second 32 bytes of k are the first argument and the first 32 bytes the second.
  device_->set_session_keys(std::span(k).subspan<32, 32>(), std::span(k).first<32>());
  return CARD_OK;
}

}  // namespace vt
