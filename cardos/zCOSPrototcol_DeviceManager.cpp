/*
 * Builds the device commands and checks their replies through the base class. The secure-messaging
 * key agreement takes two "SecureMessageKAS" commands: P1 0 fetches the card's blob and P1 1 sends
 * the host's.
 */
#include "cardos/zCOSPrototcol_DeviceManager.h"

#include <algorithm>

#include "cardos/card_algorithms.h"
#include "cardos/card_bytes.h"

namespace vt {

card_result zCOSPrototcol_DeviceManager::build_get_health_status() {
  return build("GetHealthStatus", APDU_CASE_2_AUTO, cla_80_84(), 0x05, 0x00, 0x00, {}, 8);
}

bool zCOSPrototcol_DeviceManager::parse_health_status(std::array<std::uint8_t, 8>& out) {
  // The health block must be exactly 8 bytes; any other length fails.
  if (!parse_status() || response_data().size() != out.size()) return false;
  std::copy(response_data().begin(), response_data().end(), out.begin());
  return true;
}

card_result zCOSPrototcol_DeviceManager::build_format_device(const format_device_args& args,
                                                             std::span<const std::uint8_t, 32> device_key) {
  auto data = data_buffer(FORMAT_DEVICE_DATA_SIZE);
  byte_writer w(data);
  // 18 + 4×32 + 4 + 4 + 6 + 1 + 1 + 2 = 164 bytes, then three 37-byte key records bring the total
  // to 275, the reserved capacity.
  w.bytes(FORMAT_ENABLE_PHRASE)
      .field(args.manufacturer, 32)
      .field(args.model, 32)
      .field(args.label, 32)
      .field(args.serial, 32)
      .zeros(4)
      .u8(0x00).u8(0x02).u8(0x00).u8(0x00)
      .zeros(6)
      .u8(args.mode)
      .u8(2)
      .text("MF");
  for (std::uint8_t final_byte : {std::uint8_t{10}, std::uint8_t{16}, std::uint8_t{10}})
    w.u32(ALG_AES256_ECB).bytes(device_key).u8(final_byte);
  return build("FormatDevice", APDU_CASE_3_AUTO, cla_80_84(), 0x02, 0x00, 0x00, std::move(data));
}

card_result zCOSPrototcol_DeviceManager::build_secure_message_kas_card() {
  std::vector<std::uint8_t> data;
  byte_writer(data).u32(ALG_EC_521).u8(0);
  return build("SecureMessageKAS", APDU_CASE_4_AUTO, cla_80_84(), 0x11, 0x00, 0x00, std::move(data), 0);
}

bool zCOSPrototcol_DeviceManager::parse_kas_card(ec_blob& card_blob) {
  if (!parse_status() || response_data().size() < KAS_CARD_RESPONSE_MIN) return false;
  // The 4 leading bytes are skipped, and bytes past the blob's size are ignored.
  std::copy_n(response_data().begin() + 4, card_blob.size(), card_blob.begin());
  return true;
}

card_result zCOSPrototcol_DeviceManager::build_secure_message_kas_host(const ec_blob& host_blob) {
  std::vector<std::uint8_t> data;
  // Algorithm, hash id, 64 zero bytes, then the host's blob.
  byte_writer(data).u32(ALG_EC_521).u32(ALG_SHA512).zeros(64).bytes(host_blob);
  return build("SecureMessageKAS", APDU_CASE_4_AUTO, cla_80_84(), 0x11, 0x01, 0x00, std::move(data), 0);
}

}  // namespace vt
