// pkcs11_hardware_rsa_pkcs_pss_ctx: the hash-then-sign PSS mechanisms
// (SHA-1, SHA-224, SHA-256, SHA-384, SHA-512). The salt has the hash's
// length and MGF1 uses the same hash; a CK_RSA_PKCS_PSS_PARAMS parameter is
// not read. The EMSA-PSS encoding is made here (salt from the module's
// strong random source) and exponentiated by the card's raw private
// operation; verification checks the whole encoding (RFC 8017 section
// 9.1.2). Encryption and decryption are raw RSA.
#pragma once

#include "pkcs11/mechanisms/pkcs11_hardware_rsa_ctx.h"

namespace vt {

class pkcs11_hardware_rsa_pkcs_pss_ctx : public pkcs11_hardware_rsa_ctx {
 public:
  pkcs11_hardware_rsa_pkcs_pss_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                   pkcs11_mechanism_host* host);

  CK_RV encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return raw_encrypt(data, data_len, out, out_len);
  }
  CK_RV decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return raw_decrypt(data, data_len, out, out_len);
  }
  // A 1024-bit key cannot hold a SHA-512 encoding: CKR_SIGNATURE_LEN_RANGE.
  CK_RV sign_init() override;
  CK_RV sign_update(const CK_BYTE* part, CK_ULONG part_len) override { return hash_update(part, part_len); }
  CK_RV sign_final(CK_BYTE* signature, CK_ULONG* signature_len) override;
  CK_RV verify_init() override { return hashing_init(CKO_PUBLIC_KEY); }
  CK_RV verify_update(const CK_BYTE* part, CK_ULONG part_len) override { return hash_update(part, part_len); }
  // The caller's signature bytes are left as they are.
  CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_len) override;
};

}  // namespace vt
