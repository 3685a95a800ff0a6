/*
 * Completes the CKM_RSA_PKCS context with signing, verification and wrapping. Signing buffers at
 * most 256 bytes and lets the card sign either a recognised digest or the bytes as they are.
 * Verification passes the buffered bytes to the handler with no hash identifier. Wrapping
 * PKCS#1-encrypts a secret key's value.
 */
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_pkcs_ctx.h"

#include "pkcs11/mechanisms/rsa_padding.h"

namespace vt {

// When the buffer is a DigestInfo, its prefix is dropped and the hash id is sent, so the card
// builds the DigestInfo itself; otherwise hash id 0 sends the bytes unchanged.
CK_RV pkcs11_hardware_rsa_pkcs_ctx::sign_final(CK_BYTE* signature, CK_ULONG* signature_len) {
  std::size_t k = 0;
  if (auto stop = sign_start(signature_len, k)) return *stop;
  if (auto answer = size_answer(signature, signature_len, static_cast<CK_ULONG>(k))) return *answer;
  std::span<const std::uint8_t> data = buffer_.unread();
  std::uint32_t hash_id = 0;
  if (auto info = rsa_padding::match_digest_info(data)) {
    hash_id = info->hash;
    data = data.subspan(info->prefix_length);
  }
  if (CK_RV rv = handler_.rsa_sign(*key_, hash_id, data, signature, signature_len); rv != CKR_OK) return rv;
  buffer_.clear();
  finish();
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_pkcs_ctx::verify_final(const CK_BYTE* signature, CK_ULONG signature_len) {
  std::size_t k = 0;
  if (CK_RV rv = verify_start(signature, signature_len, k); rv != CKR_OK) return rv;
  // Hash id 0: the signed content is compared with the buffered bytes as they are.
  if (CK_RV rv = handler_.rsa_verify(*key_, 0, buffer_.unread(), {signature, signature_len}); rv != CKR_OK) return rv;
  buffer_.clear();
  finish();
  return CKR_OK;
}

// The value is at most 64 bytes, which leaves k − 11 ≥ 64 for any modulus of 75 bytes or more.
CK_RV pkcs11_hardware_rsa_pkcs_ctx::wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) {
  key_buffer<64> value;
  if (CK_RV rv = wrapped_value(key, out_len, value); rv != CKR_OK) return rv;
  return handler_.rsa_encrypt(*key_, value.bytes(), out, out_len);
}

}  // namespace vt
