// pkcs11_hardware_rsa_sha_x931_ctx: CKM_SHA1_RSA_X9_31. As CKM_RSA_X9_31,
// except that the input is hashed here and the padded content is the digest
// followed by the hash's X9.31 identifier.
#pragma once

#include "pkcs11/mechanisms/pkcs11_hardware_rsa_x931_ctx.h"

namespace vt {

class pkcs11_hardware_rsa_sha_x931_ctx : public pkcs11_hardware_rsa_x931_ctx {
 public:
  pkcs11_hardware_rsa_sha_x931_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                   pkcs11_mechanism_host* host);

  // SHA-1, SHA-256, SHA-384 and SHA-512 only.
  CK_RV sign_init() override;
  CK_RV sign_update(const CK_BYTE* part, CK_ULONG part_len) override { return hash_update(part, part_len); }
  CK_RV sign_final(CK_BYTE* signature, CK_ULONG* signature_len) override;
  CK_RV verify_init() override;
  CK_RV verify_update(const CK_BYTE* part, CK_ULONG part_len) override { return hash_update(part, part_len); }
  CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_len) override;
};

}  // namespace vt
