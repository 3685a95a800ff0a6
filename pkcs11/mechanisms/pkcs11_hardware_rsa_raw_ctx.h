// pkcs11_hardware_rsa_raw_ctx: CKM_RSA_X_509, raw RSA. Inputs are exactly k
// bytes: encryption and verification exponentiate in software, decryption
// and signing on the card. Signing and verification take no key-class test.
#pragma once

#include "pkcs11/mechanisms/pkcs11_hardware_rsa_ctx.h"

namespace vt {

class pkcs11_hardware_rsa_raw_ctx : public pkcs11_hardware_rsa_ctx {
 public:
  pkcs11_hardware_rsa_raw_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                              pkcs11_mechanism_host* host)
      : pkcs11_hardware_rsa_ctx(mechanism, std::move(key), host) {}

  CK_RV encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return raw_encrypt(data, data_len, out, out_len);
  }
  CK_RV decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return raw_decrypt(data, data_len, out, out_len);
  }
  CK_RV sign_init() override { return raw_init(); }
  CK_RV sign_update(const CK_BYTE* part, CK_ULONG part_len) override { return append_limited(part, part_len); }
  CK_RV sign_final(CK_BYTE* signature, CK_ULONG* signature_len) override;
  CK_RV verify_init() override { return raw_init(); }
  CK_RV verify_update(const CK_BYTE* part, CK_ULONG part_len) override { return append_limited(part, part_len); }
  CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_len) override;

 private:
  CK_RV raw_init();
};

}  // namespace vt
