/*
 * Raw RSA signing and verification over an input that must be exactly k bytes. raw_init empties
 * buffer_ and starts the context, and the update methods collect the input into it. sign_final
 * exponentiates those bytes with the card's raw private operation. verify_final runs the raw
 * public operation on the signature and compares the result with the buffered input.
 */
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_raw_ctx.h"

#include <algorithm>

#include "pkcs11/mechanisms/key_buffer.h"

namespace vt {

// No key-class test here, so any key object passes; a missing key is refused before the context
// starts.
CK_RV pkcs11_hardware_rsa_raw_ctx::raw_init() {
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  buffer_.clear();
  start();
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_raw_ctx::sign_final(CK_BYTE* signature, CK_ULONG* signature_len) {
  std::size_t k = 0;
  if (auto stop = sign_start(signature_len, k)) return *stop;
  // A size query stores k and returns before the length check, so it works even while the buffered
  // input has the wrong length.
  if (signature == nullptr) {
    *signature_len = static_cast<CK_ULONG>(k);
    return CKR_OK;
  }
  if (*signature_len < k) return CKR_BUFFER_TOO_SMALL;
  // Returning here leaves the buffer and the running state as they were, so the caller can still
  // finish the operation.
  if (buffer_.size() != k) return CKR_SIGNATURE_LEN_RANGE;
  std::ranges::copy(buffer_.unread(), signature);
  // The card exponentiates in place, in the caller's buffer, which already holds the k input
  // bytes.
  if (CK_RV rv = handler_.rsa_private_raw(*key_, {signature, k}); rv != CKR_OK) return rv;
  *signature_len = static_cast<CK_ULONG>(k);
  buffer_.clear();
  finish();
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_raw_ctx::verify_final(const CK_BYTE* signature, CK_ULONG signature_len) {
  std::size_t k = 0;
  if (CK_RV rv = verify_start(signature, signature_len, k); rv != CKR_OK) return rv;
  if (buffer_.size() != k) return CKR_SIGNATURE_LEN_RANGE;
  key_buffer<512> recovered;
  // The public operation works on a local copy, so the caller's signature is never overwritten.
  std::copy_n(signature, k, recovered.data());
  CK_RV rv = handler_.rsa_public_raw(*key_, recovered.room().first(k));
  // A value that is no RSA result for this key is no valid signature.
  if (rv == CKR_FUNCTION_FAILED) rv = CKR_SIGNATURE_INVALID;
  if (rv == CKR_OK && !std::ranges::equal(recovered.room().first(k), buffer_.unread())) rv = CKR_SIGNATURE_INVALID;
  // A definite answer empties the buffer, but only success finishes the context. Any other error
  // keeps the input for a retry.
  if (rv == CKR_OK || rv == CKR_SIGNATURE_INVALID) buffer_.clear();
  if (rv == CKR_OK) finish();
  return rv;
}

}  // namespace vt
