// AES key wrap of RFC 3394 with the default initial value A6A6A6A6A6A6A6A6
// (mbed TLS as shipped by Debian lacks its NIST_KW module). Private keys are
// wrapped this way under a key agreed with the card before they are imported.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vt {

// Wraps `plain` (a multiple of 8 bytes, at least 16) under a 16-, 24- or
// 32-byte key into `out`, which must hold plain.size() + 8 bytes. 0 on
// success, -1 for bad sizes, else an mbed TLS error.
int aes_key_wrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> plain,
                 std::span<std::uint8_t> out);

// The inverse; `out` must hold wrapped.size() - 8 bytes. -2 when the integrity
// check fails (then `out` is zeroed).
int aes_key_unwrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> wrapped,
                   std::span<std::uint8_t> out);

}  // namespace vt
