// pkcs11_hardware_rsa_pkcs_oaep_ctx: CKM_RSA_PKCS_OAEP. The hash comes from
// the CK_RSA_PKCS_OAEP_PARAMS given at construction: SHA-1, SHA-384 or
// SHA-512 when its hashAlg names one, SHA-256 in every other case (also
// without a parameter); MGF1 uses the same hash and the label is always
// empty. Encryption runs in software; decryption is the card's raw
// private operation followed by OAEP decoding here. No signing.
#pragma once

#include "pkcs11/mechanisms/pkcs11_hardware_rsa_ctx.h"

namespace vt {

class pkcs11_hardware_rsa_pkcs_oaep_ctx : public pkcs11_hardware_rsa_ctx {
 public:
  pkcs11_hardware_rsa_pkcs_oaep_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                    pkcs11_mechanism_host* host);

  CK_RV encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV sign_init() override { return CKR_MECHANISM_INVALID; }
  CK_RV verify_init() override { return CKR_MECHANISM_INVALID; }
  CK_RV sign(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV verify(const CK_BYTE*, CK_ULONG, const CK_BYTE*, CK_ULONG) override { return CKR_MECHANISM_INVALID; }

  CK_RV generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key) override {
    return handler_.rsa_generate_pair(public_key, private_key);
  }
  // Wrapping uses OAEP, as the mechanism says, so that its own unwrapping
  // (and any other OAEP unwrapper) recovers the key.
  CK_RV wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV unwrap_key(const CK_BYTE* wrapped, CK_ULONG wrapped_len, pkcs11_object& new_key) override {
    return unwrap_by_decrypt(wrapped, wrapped_len, new_key);
  }

  [[nodiscard]] std::uint32_t oaep_hash() const { return hash_id_; }
};

}  // namespace vt
