/*
 * Thin wrappers that run the card protocol's AES, CMAC and hash operations through mbed TLS and
 * return its codes unchanged. Both CBC directions share one helper that differs only in key
 * schedule and direction. ECB builds a fresh key schedule and encrypts block by block, and the
 * hashes are one-shot calls. No state outlives a call.
 */
#include "cardos/card_crypto.h"

#include <mbedtls/aes.h>
#include <mbedtls/cipher.h>
#include <mbedtls/cmac.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include "cardos/aes_context.h"
#include "cardos/card_bytes.h"

namespace vt {
namespace {

// Reused for every length problem, including ECB input and output spans of different sizes.
constexpr int BAD_INPUT = MBEDTLS_ERR_AES_INVALID_INPUT_LENGTH;

int cbc(std::span<const std::uint8_t, 32> key, std::span<std::uint8_t> data, int mode) {
  if (data.size() % AES_BLOCK != 0) return BAD_INPUT;
  // An empty buffer is a whole number of blocks, so it succeeds without building a key schedule.
  if (data.empty()) return 0;
  aes_context aes;
  int rc = mode == MBEDTLS_AES_ENCRYPT ? mbedtls_aes_setkey_enc(&aes.ctx, key.data(), 256)
                                       : mbedtls_aes_setkey_dec(&aes.ctx, key.data(), 256);
  if (rc != 0) return rc;
  // Each call starts from a zero IV. mbed TLS advances only this local copy, so chaining never
  // carries over between calls.
  unsigned char iv[AES_BLOCK] = {};
  return mbedtls_aes_crypt_cbc(&aes.ctx, mode, data.size(), iv, data.data(), data.data());
}

}  // namespace

int aes256_cbc_encrypt(std::span<const std::uint8_t, 32> key, std::span<std::uint8_t> data) {
  return cbc(key, data, MBEDTLS_AES_ENCRYPT);
}

int aes256_cbc_decrypt(std::span<const std::uint8_t, 32> key, std::span<std::uint8_t> data) {
  return cbc(key, data, MBEDTLS_AES_DECRYPT);
}

int aes256_cmac(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t> message,
                std::span<std::uint8_t, 16> tag) {
  // CMAC in mbed TLS takes the raw ECB block cipher. If that cipher is unavailable, the
  // feature-unavailable error is returned.
  const mbedtls_cipher_info_t* info = mbedtls_cipher_info_from_type(MBEDTLS_CIPHER_AES_256_ECB);
  if (info == nullptr) return MBEDTLS_ERR_CIPHER_FEATURE_UNAVAILABLE;
  return mbedtls_cipher_cmac(info, key.data(), 256, message.data(), message.size(), tag.data());
}

int aes_ecb_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> in,
                    std::span<std::uint8_t> out) {
  if (in.size() != out.size() || in.size() % AES_BLOCK != 0) return BAD_INPUT;
  if (key.size() != 16 && key.size() != 24 && key.size() != 32) return MBEDTLS_ERR_AES_INVALID_KEY_LENGTH;
  aes_context aes;
  // The key length is given in bits, so a 32-byte key gives 256.
  int rc = mbedtls_aes_setkey_enc(&aes.ctx, key.data(), static_cast<unsigned>(key.size() * 8));
  // The loop stops at the first failing block, and later output blocks are left as they were.
  for (std::size_t at = 0; rc == 0 && at < in.size(); at += AES_BLOCK)
    rc = mbedtls_aes_crypt_ecb(&aes.ctx, MBEDTLS_AES_ENCRYPT, in.data() + at, out.data() + at);
  return rc;
}

int sha256(std::span<const std::uint8_t> in, std::span<std::uint8_t, 32> out) {
  // The final 0 selects SHA-256 rather than SHA-224. The same argument below selects SHA-512
  // rather than SHA-384.
  return mbedtls_sha256_ret(in.data(), in.size(), out.data(), 0);
}

int sha512(std::span<const std::uint8_t> in, std::span<std::uint8_t, 64> out) {
  return mbedtls_sha512_ret(in.data(), in.size(), out.data(), 0);
}

}  // namespace vt
