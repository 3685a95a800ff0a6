/*
 * Runs single DES for the block-cipher base: set_key loads an 8-byte value into an mbed TLS DES
 * context for encryption or decryption, and process ciphers whole 8-byte blocks, each on its own
 * in ECB or chained through the base's iv() in CBC.
 */
#include <algorithm>
#include <array>

#include "pkcs11/mechanisms/pkcs11_soft_des_ctx.h"

#include <mbedtls/platform_util.h>

namespace vt {

namespace {
constexpr std::array<CK_ULONG, 1> des_key_sizes{8};
}

pkcs11_soft_des_ctx::pkcs11_soft_des_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                         pkcs11_mechanism_host* host)
    : pkcs11_soft_block_cipher_ctx(mechanism, std::move(key), host,
                                   {CKM_DES_ECB, CKM_DES_CBC, CKM_DES_CBC_PAD},
                                   MBEDTLS_DES_KEY_SIZE, {CK_ULONG{8}, des_key_sizes}) {
  mbedtls_des_init(&des_);
}

pkcs11_soft_des_ctx::~pkcs11_soft_des_ctx() { mbedtls_des_free(&des_); }

CK_RV pkcs11_soft_des_ctx::set_key(bool encrypting, std::span<const CK_BYTE> key) {
  // Anything but exactly 8 bytes is refused, so copy_n never reads past the span.
  if (key.size() != MBEDTLS_DES_KEY_SIZE) return CKR_KEY_SIZE_RANGE;
  std::array<unsigned char, MBEDTLS_DES_KEY_SIZE> k{};
  std::copy_n(key.begin(), k.size(), k.begin());
  const int err = encrypting ? mbedtls_des_setkey_enc(&des_, k.data()) : mbedtls_des_setkey_dec(&des_, k.data());
  mbedtls_platform_zeroize(k.data(), k.size());
  return err == 0 ? CKR_OK : CKR_KEY_SIZE_RANGE;
}

void pkcs11_soft_des_ctx::process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  if (cipher_mode() == mode::ecb) {
    for (std::size_t i = 0; i < length; i += 8) mbedtls_des_crypt_ecb(&des_, in + i, out + i);
    return;
  }
  // mbed TLS overwrites the IV buffer with the last ciphertext block, so the chain carries through
  // iv() into the next call.
  mbedtls_des_crypt_cbc(&des_, encrypting() ? MBEDTLS_DES_ENCRYPT : MBEDTLS_DES_DECRYPT, length, iv().data(), in,
                        out);
}

}  // namespace vt
