// The device authentication key: a build-time setting of 32 characters whose
// bytes are the AES-256 key the card checks in device authentication and
// receives at formatting.
#pragma once

#include <array>
#include <cstdint>

#include "vt_settings.h"

namespace vt {

inline void load_device_key(std::array<std::uint8_t, 32>& key) {
  static_assert(sizeof settings::device_key == 33, "the device key is 32 characters");
  for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(settings::device_key[i]);
}

}  // namespace vt
