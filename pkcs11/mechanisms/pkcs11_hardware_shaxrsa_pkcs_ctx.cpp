/*
 * Hash-then-sign PKCS#1 v1.5. The updates feed the running hash, and each final step passes the
 * finished digest and hash_id_ to the card's rsa_sign or rsa_verify. The context is finished only
 * when the card reports success.
 */
#include "pkcs11/mechanisms/pkcs11_hardware_shaxrsa_pkcs_ctx.h"

#include <array>

#include "pkcs11/mechanisms/pkcs11_algo.h"

namespace vt {

// hash_id_ comes from pkcs11_algo's card algorithm id for the mechanism, and it tells the card
// which identifier to put into the DigestInfo.
pkcs11_hardware_shaxrsa_pkcs_ctx::pkcs11_hardware_shaxrsa_pkcs_ctx(const CK_MECHANISM& mechanism,
                                                                   std::shared_ptr<pkcs11_object> key,
                                                                   pkcs11_mechanism_host* host)
    : pkcs11_hardware_rsa_ctx(mechanism, std::move(key), host,
                              pkcs11_algo::build(mechanism.mechanism).card_algorithm_id) {}

CK_RV pkcs11_hardware_shaxrsa_pkcs_ctx::sign_final(CK_BYTE* signature, CK_ULONG* signature_len) {
  std::size_t k = 0;
  if (auto stop = sign_start(signature_len, k)) return *stop;
  // The size is answered before hash_finish, so a query or a short buffer does not consume the
  // running hash.
  if (auto answer = size_answer(signature, signature_len, static_cast<CK_ULONG>(k))) return *answer;
  std::array<std::uint8_t, card_hash::max_size> digest{};
  // The card writes the signature and its real length straight into the caller's buffer.
  const CK_RV rv = handler_.rsa_sign(*key_, hash_id_, hash_finish(digest), signature, signature_len);
  if (rv == CKR_OK) finish();
  return rv;
}

CK_RV pkcs11_hardware_shaxrsa_pkcs_ctx::verify_final(const CK_BYTE* signature, CK_ULONG signature_len) {
  std::size_t k = 0;
  if (CK_RV rv = verify_start(signature, signature_len, k); rv != CKR_OK) return rv;
  std::array<std::uint8_t, card_hash::max_size> digest{};
  // The signature is passed with the caller's length, and the card decides whether it matches the
  // digest.
  const CK_RV rv = handler_.rsa_verify(*key_, hash_id_, hash_finish(digest), {signature, signature_len});
  if (rv == CKR_OK) finish();
  return rv;
}

}  // namespace vt
