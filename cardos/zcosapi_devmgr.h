// Device commands and the secure-messaging key agreement.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "cardos/p521_agreement.h"
#include "cardos/zcosapi_base.h"

namespace vt {

class zcosapi_devmgr : public zcosapi_base {
 public:
  using zcosapi_base::zcosapi_base;

  // Success only with exactly 8 data bytes, handed back unchanged.
  card_result GetHealthStatus(std::array<std::uint8_t, 8>& status);
  // Texts are copied with at most 32 characters each (the serial number
  // should have at most 16); the key records carry the configured device key.
  card_result FormatDevice(std::string_view manufacturer, std::string_view model, std::string_view label,
                           std::string_view serial, std::uint8_t mode);
  card_result SecureMessageKAS_CardKey(ec_blob& card_blob);
  card_result SecureMessageKAS_HostKey(const ec_blob& host_blob);

  // P-521 agreement with the card; on success the device holds the new
  // encryption and MAC keys, otherwise its keys are unchanged. Results of
  // the exchanges, or 1 (key generation), 2 (shared secret, including a card
  // point off the curve) or 4 (derivation).
  card_result establish_secure_messaging();
};

}  // namespace vt
