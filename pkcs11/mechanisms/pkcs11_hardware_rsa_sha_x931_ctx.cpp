/*
 * Hash-then-X9.31 signing built on the X9.31 base. Each init first checks that the mechanism's
 * hash has an X9.31 identifier, and the updates feed the running hash. sign_final pads the digest
 * followed by that identifier byte, then signs through sign_padded. verify_final recovers the
 * padded content and compares it with the digest and the identifier.
 */
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_sha_x931_ctx.h"

#include <algorithm>
#include <array>

#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/pkcs11_algo.h"
#include "pkcs11/mechanisms/rsa_padding.h"

namespace vt {

// The card algorithm id from pkcs11_algo becomes hash_id_ in the base, and x931_hash_id maps it to
// its identifier byte.
pkcs11_hardware_rsa_sha_x931_ctx::pkcs11_hardware_rsa_sha_x931_ctx(const CK_MECHANISM& mechanism,
                                                                   std::shared_ptr<pkcs11_object> key,
                                                                   pkcs11_mechanism_host* host)
    : pkcs11_hardware_rsa_x931_ctx(mechanism, std::move(key), host,
                                   pkcs11_algo::build(mechanism.mechanism).card_algorithm_id) {}

CK_RV pkcs11_hardware_rsa_sha_x931_ctx::sign_init() {
  // A hash with no X9.31 identifier is refused here, so the dereference in the final steps always
  // finds a value.
  if (!rsa_padding::x931_hash_id(hash_id_)) return CKR_MECHANISM_INVALID;
  return hashing_init(CKO_PRIVATE_KEY);
}

CK_RV pkcs11_hardware_rsa_sha_x931_ctx::verify_init() {
  if (!rsa_padding::x931_hash_id(hash_id_)) return CKR_MECHANISM_INVALID;
  return hashing_init(CKO_PUBLIC_KEY);
}

CK_RV pkcs11_hardware_rsa_sha_x931_ctx::sign_final(CK_BYTE* signature, CK_ULONG* signature_len) {
  std::size_t k = 0;
  if (auto stop = sign_start(signature_len, k)) return *stop;
  // Size answers come before hash_finish, so a query or a short buffer leaves the running hash
  // untouched.
  if (auto answer = signature_size(signature, signature_len, k)) return *answer;
  std::array<std::uint8_t, card_hash::max_size> digest{};
  if (CK_RV rv = sign_padded(rsa_padding::x931_hash_id(hash_id_), hash_finish(digest), signature, k); rv != CKR_OK)
    return rv;
  finish();
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_sha_x931_ctx::verify_final(const CK_BYTE* signature, CK_ULONG signature_len) {
  std::size_t k = 0;
  if (CK_RV rv = verify_start(signature, signature_len, k); rv != CKR_OK) return rv;
  std::array<std::uint8_t, card_hash::max_size> digest{};
  const auto d = hash_finish(digest);
  key_buffer<512> work;
  std::span<const std::uint8_t> content;
  if (CK_RV rv = recover(signature, k, work.room(), content); rv != CKR_OK) return rv;
  // The content must be the digest plus exactly one identifier byte; for SHA-256 that is 33 bytes,
  // with byte 32 equal to the identifier. A failed comparison returns without finish.
  if (content.size() != d.size() + 1 || content.back() != *rsa_padding::x931_hash_id(hash_id_) ||
      !std::ranges::equal(content.first(d.size()), d))
    return CKR_SIGNATURE_INVALID;
  finish();
  return CKR_OK;
}

}  // namespace vt
