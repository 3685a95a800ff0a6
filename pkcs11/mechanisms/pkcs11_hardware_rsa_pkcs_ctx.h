// pkcs11_hardware_rsa_pkcs_ctx: CKM_RSA_PKCS (also made for
// CKM_RSA_PKCS_KEY_PAIR_GEN). Signing input (at most 256 bytes) that is a
// whole DER DigestInfo of SHA-1, MD5, SHA-256, SHA-384 or SHA-512 goes to the
// card as the bare digest with the hash's identifier, so that the card builds
// the DigestInfo itself; any other input is signed as it is. Verification
// compares the signed content with the input as bytes. Encryption,
// verification and wrapping run in software, the rest on the card.
#pragma once

#include "pkcs11/mechanisms/pkcs11_hardware_rsa_ctx.h"

namespace vt {

class pkcs11_hardware_rsa_pkcs_ctx : public pkcs11_hardware_rsa_ctx {
 public:
  pkcs11_hardware_rsa_pkcs_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                               pkcs11_mechanism_host* host)
      : pkcs11_hardware_rsa_ctx(mechanism, std::move(key), host) {}

  CK_RV encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return pkcs1_encrypt(data, data_len, out, out_len);
  }
  CK_RV decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return pkcs1_decrypt(data, data_len, out, out_len);
  }
  CK_RV sign_init() override { return card_key_init(CKO_PRIVATE_KEY); }
  CK_RV sign_update(const CK_BYTE* part, CK_ULONG part_len) override { return append_limited(part, part_len); }
  CK_RV sign_final(CK_BYTE* signature, CK_ULONG* signature_len) override;
  CK_RV verify_init() override { return card_key_init(CKO_PUBLIC_KEY); }
  CK_RV verify_update(const CK_BYTE* part, CK_ULONG part_len) override { return append_limited(part, part_len); }
  CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_len) override;

  CK_RV generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key) override {
    return handler_.rsa_generate_pair(public_key, private_key);
  }
  // The key's CKA_VALUE (at most 64 bytes) encrypted with the public key.
  CK_RV wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) override;
  // The wrapped bytes decrypted on the card become the new key's CKA_VALUE.
  CK_RV unwrap_key(const CK_BYTE* wrapped, CK_ULONG wrapped_len, pkcs11_object& new_key) override {
    return unwrap_by_decrypt(wrapped, wrapped_len, new_key);
  }
};

}  // namespace vt
