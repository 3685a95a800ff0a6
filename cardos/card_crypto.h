// The symmetric primitives of the card protocol, over mbed TLS: AES-256-CBC
// with a zero IV and AES-CMAC for secure messaging, AES-ECB for the PIN proof
// and the device cryptogram, SHA-256 and SHA-512. Every function returns 0 on
// success and a non-zero mbed TLS error otherwise.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

namespace vt {

inline constexpr std::size_t AES_BLOCK = 16;

// In place; the length must be a multiple of 16.
int aes256_cbc_encrypt(std::span<const std::uint8_t, 32> key, std::span<std::uint8_t> data);
int aes256_cbc_decrypt(std::span<const std::uint8_t, 32> key, std::span<std::uint8_t> data);

// AES-CMAC (SP 800-38B) with a 256-bit key, full 16-byte tag.
int aes256_cmac(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> message,
                std::span<std::uint8_t, 16> tag);

// AES in ECB mode with a 16-, 24- or 32-byte key; in and out are whole blocks
// of the same length.
int aes_ecb_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> in,
                    std::span<std::uint8_t> out);

int sha256(std::span<const std::uint8_t> in, std::span<std::uint8_t, 32> out);
int sha512(std::span<const std::uint8_t> in, std::span<std::uint8_t, 64> out);

}  // namespace vt
