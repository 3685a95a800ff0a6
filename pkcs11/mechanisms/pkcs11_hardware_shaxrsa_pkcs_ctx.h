// pkcs11_hardware_shaxrsa_pkcs_ctx: the hash-then-sign PKCS#1 v1.5
// mechanisms (MD5, SHA-1, SHA-224, SHA-256, SHA-384, SHA-512). The input is
// hashed here; the card receives the digest with the hash's identifier and
// signs its DigestInfo. Verification expects that DigestInfo (SHA-224's
// too). Encryption and decryption are those of CKM_RSA_PKCS.
#pragma once

#include "pkcs11/mechanisms/pkcs11_hardware_rsa_ctx.h"

namespace vt {

class pkcs11_hardware_shaxrsa_pkcs_ctx : public pkcs11_hardware_rsa_ctx {
 public:
  pkcs11_hardware_shaxrsa_pkcs_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                   pkcs11_mechanism_host* host);

  CK_RV encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return pkcs1_encrypt(data, data_len, out, out_len);
  }
  CK_RV decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return pkcs1_decrypt(data, data_len, out, out_len);
  }
  CK_RV sign_init() override { return hashing_init(CKO_PRIVATE_KEY); }
  CK_RV sign_update(const CK_BYTE* part, CK_ULONG part_len) override { return hash_update(part, part_len); }
  CK_RV sign_final(CK_BYTE* signature, CK_ULONG* signature_len) override;
  CK_RV verify_init() override { return hashing_init(CKO_PUBLIC_KEY); }
  CK_RV verify_update(const CK_BYTE* part, CK_ULONG part_len) override { return hash_update(part, part_len); }
  CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_len) override;

  CK_RV generate_key_pair(pkcs11_object&, pkcs11_object&) override { return CKR_MECHANISM_INVALID; }
  CK_RV wrap_key(const pkcs11_object&, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV unwrap_key(const CK_BYTE*, CK_ULONG, pkcs11_object&) override { return CKR_MECHANISM_INVALID; }
};

}  // namespace vt
