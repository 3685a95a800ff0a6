/*
 * Runs triple DES for the block-cipher base: the constructor hands the base the three DES3
 * mechanisms and the allowed key lengths, set_key loads a 16- or 24-byte value into an mbed TLS
 * des3 context for one direction, and process ciphers whole 8-byte blocks in ECB or CBC. Key
 * wrapping and unwrapping go straight to the base's value helpers.
 */
#include "pkcs11/mechanisms/pkcs11_soft_des3_ctx.h"

#include <mbedtls/platform_util.h>

namespace vt {

namespace {
constexpr std::array<CK_ULONG, 2> des3_key_sizes{16, 24};  // two or three keys
}

pkcs11_soft_des3_ctx::pkcs11_soft_des3_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                           pkcs11_mechanism_host* host)
    : pkcs11_soft_block_cipher_ctx(mechanism, std::move(key), host,
                                   {CKM_DES3_ECB, CKM_DES3_CBC, CKM_DES3_CBC_PAD},
                                   MBEDTLS_DES_KEY_SIZE, {CK_ULONG{24}, des3_key_sizes}) {
  mbedtls_des3_init(&des3_);
}

pkcs11_soft_des3_ctx::~pkcs11_soft_des3_ctx() { mbedtls_des3_free(&des3_); }

// A key of two parts is K1 K2 K1; any other size than two or three parts is
// no triple-DES key.
CK_RV pkcs11_soft_des3_ctx::set_key(bool encrypting, std::span<const CK_BYTE> key) {
  // MBEDTLS_DES_KEY_SIZE is 8, so only 16 or 24 bytes pass, and the copy below always fits in k.
  if (key.size() != 2 * MBEDTLS_DES_KEY_SIZE && key.size() != 3 * MBEDTLS_DES_KEY_SIZE) return CKR_KEY_SIZE_RANGE;
  std::array<unsigned char, 3 * MBEDTLS_DES_KEY_SIZE> k{};
  std::copy(key.begin(), key.end(), k.begin());
  int err = 0;
  // A 16-byte value fills only the first 16 bytes of k, which is all the two-key setup reads.
  if (key.size() == 2 * MBEDTLS_DES_KEY_SIZE)
    err = encrypting ? mbedtls_des3_set2key_enc(&des3_, k.data()) : mbedtls_des3_set2key_dec(&des3_, k.data());
  else
    err = encrypting ? mbedtls_des3_set3key_enc(&des3_, k.data()) : mbedtls_des3_set3key_dec(&des3_, k.data());
  mbedtls_platform_zeroize(k.data(), k.size());
  return err == 0 ? CKR_OK : CKR_KEY_SIZE_RANGE;
}

void pkcs11_soft_des3_ctx::process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  if (cipher_mode() == mode::ecb) {
    // Each 8-byte block is ciphered on its own; length must be a multiple of 8.
    for (std::size_t i = 0; i < length; i += 8) mbedtls_des3_crypt_ecb(&des3_, in + i, out + i);
    return;
  }
  mbedtls_des3_crypt_cbc(&des3_, encrypting() ? MBEDTLS_DES_ENCRYPT : MBEDTLS_DES_DECRYPT, length, iv().data(), in,
                         out);
}

CK_RV pkcs11_soft_des3_ctx::wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) {
  return wrap_value(key, out, out_len);
}

CK_RV pkcs11_soft_des3_ctx::unwrap_key(const CK_BYTE* wrapped, CK_ULONG wrapped_len, pkcs11_object& new_key) {
  return unwrap_value(wrapped, wrapped_len, new_key);
}

}  // namespace vt
