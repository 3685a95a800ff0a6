// pkcs11_soft_rc4_ctx: the RC4 stream cipher (encryption and decryption are
// the same operation, nothing is buffered) and RC4 key generation.
#pragma once

#include <memory>

#include <mbedtls/arc4.h>

#include "pkcs11/mechanisms/pkcs11_key_ctx.h"

namespace vt {

class pkcs11_mechanism_host;
class pkcs11_object;

class pkcs11_soft_rc4_ctx final : public pkcs11_key_ctx {
 public:
  pkcs11_soft_rc4_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key, pkcs11_mechanism_host* host);
  ~pkcs11_soft_rc4_ctx() override;

  // Both directions key the stream the same way, since RC4 encryption and decryption are the same
  // XOR.
  CK_RV encrypt_init() override { return stream_init(); }
  CK_RV decrypt_init() override { return stream_init(); }
  CK_RV encrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV decrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return encrypt_update(part, part_len, out, out_len);
  }
  CK_RV encrypt_final(CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV decrypt_final(CK_BYTE* out, CK_ULONG* out_len) override { return encrypt_final(out, out_len); }
  CK_RV encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return encrypt(data, data_len, out, out_len);
  }
  CK_RV generate_key() override;

 private:
  CK_RV stream_init();
  // Shared by the update and one-shot calls of both directions.
  CK_RV xor_stream(const CK_BYTE* in, CK_ULONG in_len, CK_BYTE* out, CK_ULONG* out_len);

  // The RC4 key read at init, or the object that generate_key fills.
  std::shared_ptr<pkcs11_object> key_;
  // Not owned and may be null; generate_key refuses to run without it.
  pkcs11_mechanism_host* host_;
  // The key-stream position advances with every byte processed, so parts must be fed in order.
  mbedtls_arc4_context rc4_;
};

}  // namespace vt
