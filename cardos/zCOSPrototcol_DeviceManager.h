// Command builders and response decoders of the device commands:
// "GetHealthStatus", "FormatDevice" and the two "SecureMessageKAS" steps.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>

#include "cardos/p521_agreement.h"
#include "cardos/zCOSProtocol_Base.h"

namespace vt {

// The 17-character phrase and terminating zero that open "FormatDevice" data.
inline constexpr std::array<std::uint8_t, 18> FORMAT_ENABLE_PHRASE = {
    'z', 'C', 'O', 'S', '_', 'F', 'M', 'T', '_', 'E', 'N', 'A', 'B', 'L', 'E', '_', '1', 0};
inline constexpr std::size_t FORMAT_DEVICE_DATA_SIZE = 275;
inline constexpr std::size_t KAS_CARD_RESPONSE_MIN = 148;

struct format_device_args {
  std::string_view manufacturer;
  std::string_view model;
  std::string_view label;
  std::string_view serial;
  std::uint8_t mode = 0;
};

class zCOSPrototcol_DeviceManager : public zCOSProtocol_Base {
 public:
  using zCOSProtocol_Base::zCOSProtocol_Base;

  card_result build_get_health_status();
  bool parse_health_status(std::array<std::uint8_t, 8>& out);

  // The key records carry `device_key` (32 bytes).
  card_result build_format_device(const format_device_args& args, std::span<const std::uint8_t, 32> device_key);

  card_result build_secure_message_kas_card();
  // At least 148 bytes: 4 not used, then the card's public-key blob.
  bool parse_kas_card(ec_blob& card_blob);
  card_result build_secure_message_kas_host(const ec_blob& host_blob);
};

}  // namespace vt
