// pkcs11_soft_hash_ctx: MD5, SHA-1, SHA-256, SHA-384 and SHA-512 digests,
// HMAC with them, and key derivation by digest. The hash is the one the
// mechanism's descriptor names. SHA-256, SHA-384, SHA-512 and their HMACs
// run on the module's own SHA-2 engines (the processor's SHA instructions or
// AVX2 where it has them); MD5 and SHA-1 on mbed TLS's message-digest layer.
#pragma once

#include <memory>
#include <variant>

#include <mbedtls/md.h>

#include "pkcs11/mechanisms/engines/hmac.h"
#include "pkcs11/mechanisms/engines/sha256_engine.h"
#include "pkcs11/mechanisms/engines/sha512_engine.h"
#include "pkcs11/mechanisms/pkcs11_algo.h"
#include "pkcs11/mechanisms/pkcs11_key_ctx.h"

namespace vt {

class pkcs11_object;

class pkcs11_soft_hash_ctx final : public pkcs11_key_ctx {
 public:
  // `key`: the HMAC key or the derivation base key; none for digests.
  pkcs11_soft_hash_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key);
  ~pkcs11_soft_hash_ctx() override;

  CK_RV digest_init() override;
  CK_RV digest_update(const CK_BYTE* part, CK_ULONG part_len) override;
  CK_RV digest_final(CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV digest(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override;

  CK_RV sign_init() override { return mac_init(); }
  CK_RV sign_update(const CK_BYTE* part, CK_ULONG part_len) override { return feed(part, part_len); }
  CK_RV sign_final(CK_BYTE* signature, CK_ULONG* signature_len) override;
  CK_RV sign(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* signature, CK_ULONG* signature_len) override {
    return sign_in_one(data, data_len, signature, signature_len);
  }
  CK_RV verify_init() override { return mac_init(); }
  CK_RV verify_update(const CK_BYTE* part, CK_ULONG part_len) override { return feed(part, part_len); }
  // A MAC of another length than the hash's is invalid, not out of range.
  CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_len) override;
  CK_RV verify(const CK_BYTE* data, CK_ULONG data_len, const CK_BYTE* signature, CK_ULONG signature_len) override {
    return verify_in_one(data, data_len, signature, signature_len);
  }

  CK_RV derive_key(pkcs11_object& new_key) override;

 private:

  // Starts the hash, or the HMAC with `mac_key`, for the descriptor's hash.
  CK_RV start(const pkcs11_object* mac_key);
  CK_RV mac_init();
  CK_RV feed(const CK_BYTE* part, CK_ULONG part_len);
  // Writes the digest or MAC (digest_length bytes).
  void finish_into(CK_BYTE* out);
  void release();

  // The running hash: none yet, mbed TLS's (digest or HMAC, in md_), or
  // one of the own SHA-2 engines or its HMAC.
  struct md_state {
    bool hmac = false;
  };
  using state = std::variant<std::monostate, md_state, engines::sha256_engine, engines::hmac_sha256,
                             engines::sha512_engine, engines::hmac_sha512>;

  std::shared_ptr<pkcs11_object> key_;
  pkcs11_algo algo_;
  mbedtls_md_context_t md_;
  state state_;
};

}  // namespace vt
