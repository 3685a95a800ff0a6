#include "pkcs11/mechanisms/pkcs11_hardware_rsa_pkcs_pss_ctx.h"

#include <algorithm>
#include <array>

#include "cardos/strong_random.h"
#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/pkcs11_algo.h"
#include "pkcs11/mechanisms/rsa_padding.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

pkcs11_hardware_rsa_pkcs_pss_ctx::pkcs11_hardware_rsa_pkcs_pss_ctx(const CK_MECHANISM& mechanism,
                                                                   std::shared_ptr<pkcs11_object> key,
                                                                   pkcs11_mechanism_host* host)
    : pkcs11_hardware_rsa_ctx(mechanism, std::move(key), host,
                              pkcs11_algo::build(mechanism.mechanism).card_algorithm_id) {}

CK_RV pkcs11_hardware_rsa_pkcs_pss_ctx::sign_init() {
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  if (key_->object_class() != CKO_PRIVATE_KEY) return CKR_TEMPLATE_INCONSISTENT;
  std::size_t k = 0;
  if (modulus_length(k) == CKR_OK && k == 128 && hash_id_ == card_algorithm::sha512) return CKR_SIGNATURE_LEN_RANGE;
  return hashing_init(CKO_PRIVATE_KEY);
}

CK_RV pkcs11_hardware_rsa_pkcs_pss_ctx::sign_final(CK_BYTE* signature, CK_ULONG* signature_len) {
  if (signature_len == nullptr) return CKR_DATA_INVALID;
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(k); rv != CKR_OK) return rv;
  if (signature != nullptr) std::fill_n(signature, *signature_len, CK_BYTE{0});
  if (signature == nullptr) {
    *signature_len = static_cast<CK_ULONG>(k);
    return CKR_OK;
  }
  if (*signature_len < k) return CKR_BUFFER_TOO_SMALL;
  *signature_len = static_cast<CK_ULONG>(k);

  std::array<std::uint8_t, card_hash::max_size> m_hash{};
  const auto m = hash_finish(m_hash);
  key_buffer<card_hash::max_size> salt;
  if (strong_random(salt.room().first(m.size())) != 0) return CKR_FUNCTION_FAILED;
  const std::span<std::uint8_t> em(signature, k);
  if (CK_RV rv = rsa_padding::pss_encode(hash_id_, m, salt.room().first(m.size()), em);
      rv != CKR_OK)
    return rv;
  if (CK_RV rv = handler_.rsa_private_raw(*key_, em); rv != CKR_OK) {
    std::ranges::fill(em, std::uint8_t{0});
    return rv;
  }
  finish();
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_pkcs_pss_ctx::verify_final(const CK_BYTE* signature, CK_ULONG signature_len) {
  if (signature == nullptr) return CKR_DATA_INVALID;
  std::size_t k = 0;
  if (CK_RV rv = verify_start(signature, signature_len, k); rv != CKR_OK) return rv;
  key_buffer<512> em;
  std::copy_n(signature, k, em.data());
  const std::span<std::uint8_t> encoded = em.room().first(k);
  CK_RV rv = handler_.rsa_public_raw(*key_, encoded);
  if (rv == CKR_FUNCTION_FAILED) return CKR_SIGNATURE_INVALID;
  if (rv != CKR_OK) return rv;
  std::array<std::uint8_t, card_hash::max_size> m_hash{};
  if (!rsa_padding::pss_verify(hash_id_, hash_finish(m_hash), encoded))
    return CKR_SIGNATURE_INVALID;
  finish();
  return CKR_OK;
}

}  // namespace vt
