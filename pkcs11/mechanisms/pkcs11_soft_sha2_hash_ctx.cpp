/*
 * Computes SHA-224, SHA-512/224 and SHA-512/256 digests: digest_init chooses the engine and its
 * variant from the descriptor's card algorithm and marks the context started, and digest_update
 * and digest_final follow on_sha256() to the same engine. Key derivation hands key_ to the shared
 * digest-based derivation.
 */
#include "pkcs11/mechanisms/pkcs11_soft_sha2_hash_ctx.h"

#include "pkcs11/mechanisms/digest_key_derivation.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

pkcs11_soft_sha2_hash_ctx::pkcs11_soft_sha2_hash_ctx(const CK_MECHANISM& mechanism,
                                                     std::shared_ptr<pkcs11_object> key)
    : pkcs11_key_ctx(mechanism), key_(std::move(key)), algo_(pkcs11_algo::build(mechanism.mechanism, key_.get())) {}

CK_RV pkcs11_soft_sha2_hash_ctx::digest_init() {
  switch (algo_.card_algorithm_id) {
    case card_algorithm::sha224:
      sha256_.init(engines::sha256_engine::variant::sha224);
      break;
    case card_algorithm::sha512_224:
      sha512_.init(engines::sha512_engine::variant::sha512_224);
      break;
    case card_algorithm::sha512_256:
      sha512_.init(engines::sha512_engine::variant::sha512_256);
      break;
    default:
      // Any other descriptor leaves the context unstarted.
      return CKR_MECHANISM_INVALID;
  }
  start();
  return CKR_OK;
}

CK_RV pkcs11_soft_sha2_hash_ctx::digest_update(const CK_BYTE* part, CK_ULONG part_len) {
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  if (part == nullptr && part_len != 0) return CKR_ARGUMENTS_BAD;
  // A zero-length part is a no-op, even with a null pointer.
  if (part_len == 0) return CKR_OK;
  if (on_sha256())
    sha256_.update({part, part_len});
  else
    sha512_.update({part, part_len});
  return CKR_OK;
}

CK_RV pkcs11_soft_sha2_hash_ctx::digest_final(CK_BYTE* out, CK_ULONG* out_len) {
  const CK_ULONG size = algo_.digest_length;
  // The engine writes digest_length bytes into the buffer that fixed_size_final hands it.
  return fixed_size_final(out, out_len, size, [&](CK_BYTE* to) {
    if (on_sha256())
      sha256_.final({to, size});
    else
      sha512_.final({to, size});
  });
}

CK_RV pkcs11_soft_sha2_hash_ctx::digest(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) {
  return digest_in_one(data, data_len, out, out_len, algo_.digest_length);
}

CK_RV pkcs11_soft_sha2_hash_ctx::derive_key(pkcs11_object& new_key) {
  return derive_key_by_digest(*this, key_.get(), new_key);
}

}  // namespace vt
