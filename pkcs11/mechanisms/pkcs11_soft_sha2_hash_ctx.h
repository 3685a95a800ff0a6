// pkcs11_soft_sha2_hash_ctx: the SHA-2 variants mbed TLS lacks, SHA-224,
// SHA-512/224 and SHA-512/256, on the module's own SHA-256 and SHA-512
// engines; digests and key derivation by digest (no HMAC).
#pragma once

#include <memory>

#include "pkcs11/mechanisms/engines/sha256_engine.h"
#include "pkcs11/mechanisms/engines/sha512_engine.h"
#include "pkcs11/mechanisms/pkcs11_algo.h"
#include "pkcs11/mechanisms/pkcs11_key_ctx.h"

namespace vt {

class pkcs11_object;

class pkcs11_soft_sha2_hash_ctx final : public pkcs11_key_ctx {
 public:
  // `key`: the derivation base key; none for digests.
  pkcs11_soft_sha2_hash_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key);

  CK_RV digest_init() override;
  CK_RV digest_update(const CK_BYTE* part, CK_ULONG part_len) override;
  CK_RV digest_final(CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV digest(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV derive_key(pkcs11_object& new_key) override;

 private:
  // SHA-224 runs on the SHA-256 engine, the two truncated SHA-512s on the
  // SHA-512 engine.
  [[nodiscard]] bool on_sha256() const { return algo_.card_algorithm_id == card_algorithm::sha224; }

  std::shared_ptr<pkcs11_object> key_;
  pkcs11_algo algo_;
  engines::sha256_engine sha256_{engines::sha256_engine::variant::sha224};
  engines::sha512_engine sha512_;
};

}  // namespace vt
