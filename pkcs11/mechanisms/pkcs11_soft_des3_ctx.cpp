#include "pkcs11/mechanisms/pkcs11_soft_des3_ctx.h"

#include <mbedtls/platform_util.h>

namespace vt {

pkcs11_soft_des3_ctx::pkcs11_soft_des3_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                           pkcs11_mechanism_host* host)
    : pkcs11_soft_block_cipher_ctx(mechanism, std::move(key), host,
                                   {CKM_DES3_ECB, CKM_DES3_CBC, CKM_DES3_CBC_PAD},
                                   MBEDTLS_DES_KEY_SIZE, {CK_ULONG{24}, {}}) {
  mbedtls_des3_init(&des3_);
}

pkcs11_soft_des3_ctx::~pkcs11_soft_des3_ctx() { mbedtls_des3_free(&des3_); }

CK_RV pkcs11_soft_des3_ctx::set_key(bool encrypting, std::span<const CK_BYTE> key) {
  int err = 0;
  if (key.size() == 2 * MBEDTLS_DES_KEY_SIZE)
    err = encrypting ? mbedtls_des3_set2key_enc(&des3_, key.data()) : mbedtls_des3_set2key_dec(&des3_, key.data());
  else if (key.size() == 3 * MBEDTLS_DES_KEY_SIZE)
    err = encrypting ? mbedtls_des3_set3key_enc(&des3_, key.data()) : mbedtls_des3_set3key_dec(&des3_, key.data());
  else
    return CKR_KEY_SIZE_RANGE;
  return err == 0 ? CKR_OK : CKR_KEY_SIZE_RANGE;
}

void pkcs11_soft_des3_ctx::process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) {
  if (cipher_mode() == mode::ecb) {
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
