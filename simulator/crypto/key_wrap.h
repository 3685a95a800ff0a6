// AES key wrap of RFC 3394 with the default initial value A6A6A6A6A6A6A6A6.
#pragma once

#include <optional>

#include "simulator/vtsim/bytes.h"

namespace vtsim {

// Wraps `plain` (a multiple of 8 bytes, at least 16) under an AES key; empty on bad input.
bytes aes_key_wrap(byte_view kek, byte_view plain);
// Unwraps and checks the integrity value; nullopt when the input is malformed or does not check.
std::optional<bytes> aes_key_unwrap(byte_view kek, byte_view wrapped);

}  // namespace vtsim
