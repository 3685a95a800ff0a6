// Plain functions over a device for callers outside the command layer. Each
// returns 1 when the device is not registered, otherwise the result of its
// manager method (or sequence), made with the current secure-messaging flag.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cardos/card_result.h"
#include "cardos/p521_agreement.h"
#include "device/device_base.h"

namespace vt {

// The secure-messaging key agreement (the caller then sets sm_flag).
card_result open_secure_channel(device_base* device);
card_result enable_disable_cd(device_base* device, std::uint8_t p1);

card_result create_directory(device_base* device, std::string_view name, std::uint16_t identifier,
                             std::uint8_t access1, std::uint8_t access2);
card_result create_file(device_base* device, std::uint8_t type, std::uint16_t identifier, std::uint16_t size,
                        std::string_view name, std::uint8_t access1, std::uint8_t access2, std::uint8_t access3);
card_result delete_file_by_id(device_base* device, std::uint16_t identifier);
card_result update_file(device_base* device, std::string_view name, std::uint32_t offset,
                        std::span<const std::uint8_t> data, std::uint8_t mode);

card_result import_private_key(device_base* device, std::uint16_t file, std::uint16_t second,
                               std::uint32_t algorithm, std::uint8_t mode, std::span<const std::uint8_t> wrapped_key);
card_result load_session(device_base* device, std::uint8_t key_slot, std::uint8_t index);
card_result send_session_host_key(device_base* device, std::uint32_t algorithm,
                                  std::span<const std::uint8_t> party_info, const ec_blob& host_blob);

// Agrees a symmetric key with the card for `algorithm` (P-521, 64 zero bytes
// of party information, SHA-512 KDF). The key length is that of the
// algorithm in the symmetric key table (0 for other identifiers). 0 with the
// key in key.first(length); 1 when `key` is shorter than the key length.
card_result agree_session_key(device_base* device, std::uint32_t algorithm, std::span<std::uint8_t> key,
                              std::size_t& length);

}  // namespace vt
