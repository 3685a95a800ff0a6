// AES and triple-DES in ECB and CBC mode over whole blocks, and AES-CMAC.
#pragma once

#include <array>
#include <cstdint>

#include "simulator/vtsim/bytes.h"

namespace vtsim {

enum class cipher_family { aes, des3 };

// One block cipher key (AES-128/192/256, or triple DES with a 16- or 24-byte key).
struct block_key {
  cipher_family family = cipher_family::aes;
  bytes key;
  std::size_t block_size() const { return family == cipher_family::aes ? 16 : 8; }
};

// Encrypts or decrypts data whose length is a multiple of the block size.
// `iv` (CBC only) is updated to the chaining value after the call.
// Returns false for a bad key length or a partial block.
bool ecb_crypt(const block_key& key, bool encrypt, byte_view in, bytes& out);
bool cbc_crypt(const block_key& key, bool encrypt, bytes& iv, byte_view in, bytes& out);

// AES-CMAC (full 16-byte tag) with a 128-, 192- or 256-bit key.
std::array<std::uint8_t, 16> aes_cmac(byte_view key, byte_view message);

}  // namespace vtsim
