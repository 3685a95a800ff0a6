// PIN and authentication sequences over a registered device. Each returns 1
// when the device is not registered, otherwise the first non-zero result of
// its commands, else 0. A PIN is never sent for comparison: it is proved by
// an AES cryptogram of a card challenge, and new PIN values travel only in
// wrapped commands after a fresh key agreement.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cardos/card_result.h"
#include "device/device_base.h"

namespace vt {

// AES-128-ECB of the 16-byte challenge under the first 16 bytes of
// SHA-256(PIN text cut to 32 characters). 0 on success.
int pin_proof(std::string_view pin, std::span<const std::uint8_t, 16> challenge, std::span<std::uint8_t, 16> proof);
// AES-256-ECB of the 32-byte challenge under the device key.
int device_cryptogram(std::span<const std::uint8_t, 32> challenge, std::span<const std::uint8_t, 32> key,
                      std::span<std::uint8_t, 32> cryptogram);

// Remaining tries and must-change flag of a PIN.
card_result pin_info(device_base* device, std::uint8_t pin, std::uint32_t& remaining, bool& must_change);
// `remaining` is set from a 0x63Cx / 0x64Cx answer (x) or 0x6983 (0) and
// left alone otherwise; the same holds for the sequences below that report it.
card_result verify_pin(device_base* device, std::uint8_t pin, std::string_view text, std::uint32_t& remaining);
card_result change_pin(device_base* device, std::uint8_t pin, std::string_view old_text, std::string_view new_text,
                       std::uint32_t& remaining);
// Unblocks the user PIN with the SO PIN's proof.
card_result unblock_pin(device_base* device, std::string_view so_text, std::string_view new_user_text,
                        std::uint32_t& remaining);
card_result remote_unblock_pin(device_base* device, std::span<const std::uint8_t> unblock_code,
                               std::span<const std::uint8_t> new_pin, std::uint32_t& remaining);
card_result set_user_pin(device_base* device, std::string_view new_user_text);
// Proves the configured device key for card key `key` (1 or 3 as used).
card_result authenticate_device(device_base* device, std::uint8_t key);
// Sets card key 1 back to the configured device key.
card_result reset_device_key(device_base* device);
// Fills `buffer` from the card in pieces of at most 1024 bytes; bytes already
// fetched stay when a piece fails.
card_result get_random(device_base* device, std::span<std::uint8_t> buffer);

}  // namespace vt
