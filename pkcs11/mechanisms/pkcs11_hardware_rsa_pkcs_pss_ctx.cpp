/*
 * Implements RSA-PSS signing and verification, for plain CKM_RSA_PKCS_PSS and for the hashing PSS
 * mechanisms. The hashing mechanisms run the input through card_hash; plain PSS takes a ready hash
 * of exactly hLen bytes in the buffer. Signing PSS-encodes into the caller's buffer and then
 * applies the card's raw private operation in place. Verification applies the raw public operation
 * to a copy and checks the encoding. Parameters are read once at construction, and a failure there
 * is returned by every init.
 */
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_pkcs_pss_ctx.h"

#include <algorithm>
#include <array>

#include "cardos/strong_random.h"
#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/pkcs11_algo.h"
#include "pkcs11/mechanisms/rsa_padding.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

// 0 for plain PSS marks that the caller supplies the hash; otherwise this is the mechanism's card
// hash id.
std::uint32_t mechanism_hash(const CK_MECHANISM& mechanism) {
  return mechanism.mechanism == CKM_RSA_PKCS_PSS ? 0 : pkcs11_algo::build(mechanism.mechanism).card_algorithm_id;
}

}  // namespace

pkcs11_hardware_rsa_pkcs_pss_ctx::pkcs11_hardware_rsa_pkcs_pss_ctx(const CK_MECHANISM& mechanism,
                                                                   std::shared_ptr<pkcs11_object> key,
                                                                   pkcs11_mechanism_host* host)
    : pkcs11_hardware_rsa_ctx(mechanism, std::move(key), host, mechanism_hash(mechanism)),
      params_rv_(read_pss_parameters(mechanism, mechanism_hash(mechanism), params_)) {}

// Example: k = 128 with SHA-256 and a 32-byte salt needs 32 + 32 + 2 = 66 bytes, which fits.
// SHA-512 with a 64-byte salt needs 130, which does not fit. If k cannot be read, the check is
// passed and the error surfaces in later calls.
CK_RV pkcs11_hardware_rsa_pkcs_pss_ctx::pss_init(CK_OBJECT_CLASS expected) {
  if (params_rv_ != CKR_OK) return params_rv_;
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  if (key_->object_class() != expected) return CKR_KEY_TYPE_INCONSISTENT;
  // emLen = k for the 1024- and 2048-bit moduli: it must hold hLen + sLen + 2.
  std::size_t k = 0;
  const bool fits = modulus_length(k) != CKR_OK ||
                    k >= card_hash::size_of(params_.hash) + params_.salt_length + 2;
  // An explicit parameter that cannot fit is a parameter error. Otherwise signing is refused with
  // CKR_SIGNATURE_LEN_RANGE, while verification goes on and will fail the signature.
  if (!fits && params_.given) return CKR_MECHANISM_PARAM_INVALID;
  if (!fits && expected == CKO_PRIVATE_KEY) return CKR_SIGNATURE_LEN_RANGE;
  return hashes_input() ? hashing_init(expected) : card_key_init(expected);
}

CK_RV pkcs11_hardware_rsa_pkcs_pss_ctx::feed(const CK_BYTE* part, CK_ULONG part_len) {
  return hashes_input() ? hash_update(part, part_len) : append_limited(part, part_len);
}

// For plain PSS the buffered bytes are copied into room so that both cases return a span over the
// same array.
CK_RV pkcs11_hardware_rsa_pkcs_pss_ctx::message_hash(std::array<std::uint8_t, card_hash::max_size>& room,
                                                     std::span<const std::uint8_t>& m_hash) {
  if (hashes_input()) {
    m_hash = hash_finish(room);
    return CKR_OK;
  }
  const auto given = buffer_.unread();
  // A plain-PSS hash of any other length than hLen is refused, e.g. 20 bytes when the hash is
  // SHA-256.
  if (given.size() != card_hash::size_of(params_.hash)) return CKR_DATA_LEN_RANGE;
  std::ranges::copy(given, room.begin());
  m_hash = std::span(room).first(given.size());
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_pkcs_pss_ctx::sign_final(CK_BYTE* signature, CK_ULONG* signature_len) {
  if (signature_len == nullptr) return CKR_DATA_INVALID;
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(k); rv != CKR_OK) return rv;
  // A size query returns k without doing any work.
  if (signature == nullptr) {
    *signature_len = static_cast<CK_ULONG>(k);
    return CKR_OK;
  }
  // The caller's buffer is zeroed before the length check, so a failed call leaves no stale bytes
  // in it.
  std::fill_n(signature, *signature_len, CK_BYTE{0});
  if (*signature_len < k) return CKR_BUFFER_TOO_SMALL;

  std::array<std::uint8_t, card_hash::max_size> room{};
  std::span<const std::uint8_t> m_hash;
  if (CK_RV rv = message_hash(room, m_hash); rv != CKR_OK) return rv;
  // Room for a salt of up to 512 bytes; only the first salt_length are filled.
  key_buffer<512> salt;
  const auto s = salt.room().first(params_.salt_length);
  // strong_random reports failure with a non-zero value.
  if (strong_random(s) != 0) return CKR_FUNCTION_FAILED;
  // The encoding is written straight into the first k bytes of the signature buffer, where the
  // private operation then overwrites it.
  const std::span<std::uint8_t> em(signature, k);
  if (CK_RV rv = rsa_padding::pss_encode(params_.hash, params_.mgf_hash, m_hash, s, em); rv != CKR_OK) return rv;
  if (CK_RV rv = handler_.rsa_private_raw(*key_, em); rv != CKR_OK) {
    // A failed card operation must not leave the unsigned encoding in the caller's buffer.
    std::ranges::fill(em, std::uint8_t{0});
    return rv;
  }
  *signature_len = static_cast<CK_ULONG>(k);
  buffer_.clear();
  finish();
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_pkcs_pss_ctx::verify_final(const CK_BYTE* signature, CK_ULONG signature_len) {
  // The null check comes before verify_start, so a null signature gives CKR_DATA_INVALID rather
  // than CKR_SIGNATURE_LEN_RANGE.
  if (signature == nullptr) return CKR_DATA_INVALID;
  std::size_t k = 0;
  if (CK_RV rv = verify_start(signature, signature_len, k); rv != CKR_OK) return rv;
  std::array<std::uint8_t, card_hash::max_size> room{};
  std::span<const std::uint8_t> m_hash;
  if (CK_RV rv = message_hash(room, m_hash); rv != CKR_OK) return rv;
  key_buffer<512> em;
  // The signature is copied so that the in-place public operation leaves the caller's bytes
  // untouched; k is at most 512 here.
  std::copy_n(signature, k, em.data());
  const std::span<std::uint8_t> encoded = em.room().first(k);
  CK_RV rv = handler_.rsa_public_raw(*key_, encoded);
  // A failure of the raw public operation on the value is reported as a bad signature.
  if (rv == CKR_FUNCTION_FAILED) return CKR_SIGNATURE_INVALID;
  if (rv != CKR_OK) return rv;
  if (!rsa_padding::pss_verify(params_.hash, params_.mgf_hash, m_hash, params_.salt_length, encoded))
    return CKR_SIGNATURE_INVALID;
  buffer_.clear();
  finish();
  return CKR_OK;
}

}  // namespace vt
