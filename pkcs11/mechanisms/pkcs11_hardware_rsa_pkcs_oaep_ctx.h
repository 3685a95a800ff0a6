// pkcs11_hardware_rsa_pkcs_oaep_ctx: CKM_RSA_PKCS_OAEP. The hash, MGF1's
// hash and the label come from the CK_RSA_PKCS_OAEP_PARAMS read at
// construction (rsa_parameters.h); a parameter the mechanism cannot take
// fails every start with CKR_MECHANISM_PARAM_INVALID. Encryption runs in
// software; decryption is the card's raw private operation followed by OAEP
// decoding here. No signing.
#pragma once

#include "pkcs11/mechanisms/pkcs11_hardware_rsa_ctx.h"
#include "pkcs11/mechanisms/rsa_parameters.h"

namespace vt {

class pkcs11_hardware_rsa_pkcs_oaep_ctx : public pkcs11_hardware_rsa_ctx {
 public:
  pkcs11_hardware_rsa_pkcs_oaep_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                    pkcs11_mechanism_host* host);

  CK_RV encrypt_init() override;
  CK_RV decrypt_init() override;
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
  CK_RV unwrap_key(const CK_BYTE* wrapped, CK_ULONG wrapped_len, pkcs11_object& new_key) override;

  [[nodiscard]] const oaep_parameters& parameters() const { return params_; }

 private:
  oaep_parameters params_;
  CK_RV params_rv_;
};

}  // namespace vt
