/*
 * X9.31 signing helpers and the plain CKM_RSA_X9_31 finals. signature_size applies the size
 * conventions. sign_padded pads the content into a work block, lets the card exponentiate it and
 * copies it out. recover runs the card's recovery on a copy of the signature and unpads it. The
 * plain finals pass the buffered input to sign_padded and compare it against recover's content.
 */
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_x931_ctx.h"

#include <algorithm>

#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/rsa_padding.h"

namespace vt {

std::optional<CK_RV> pkcs11_hardware_rsa_x931_ctx::signature_size(CK_BYTE* signature, CK_ULONG* signature_len,
                                                                  std::size_t k) {
  // The caller's length is saved first, because the size k is stored whatever the outcome.
  const CK_ULONG given = *signature_len;
  *signature_len = static_cast<CK_ULONG>(k);
  if (signature == nullptr) return CKR_OK;
  if (given < k) return CKR_BUFFER_TOO_SMALL;
  return std::nullopt;
}

CK_RV pkcs11_hardware_rsa_x931_ctx::sign_padded(std::optional<std::uint8_t> hash_byte,
                                                std::span<const std::uint8_t> content, CK_BYTE* signature,
                                                std::size_t k) {
  key_buffer<512> work;
  // The block is the first k bytes of a 512-byte work buffer; the padding fills it completely.
  const auto block = work.room().first(k);
  if (CK_RV rv = rsa_padding::x931_pad(hash_byte, content, block); rv != CKR_OK) return rv;
  if (CK_RV rv = handler_.rsa_private_raw(*key_, block); rv != CKR_OK) return rv;
  // x931_signature works on the block in place after the private operation. The caller's buffer is
  // written only once every step has succeeded.
  if (CK_RV rv = handler_.x931_signature(*key_, block); rv != CKR_OK) return rv;
  std::ranges::copy(block, signature);
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_x931_ctx::recover(const CK_BYTE* signature, std::size_t k,
                                            std::span<std::uint8_t, 512> work,
                                            std::span<const std::uint8_t>& content) {
  // The signature is copied into the caller's work area, so the caller's bytes stay unchanged.
  std::copy_n(signature, k, work.begin());
  const auto block = work.first(k);
  CK_RV rv = handler_.x931_recover(*key_, block);
  // A failed recovery means the value is no signature for this key, so it is reported as an
  // invalid signature rather than a device error.
  if (rv == CKR_FUNCTION_FAILED) return CKR_SIGNATURE_INVALID;
  if (rv != CKR_OK) return rv;
  // Content points into work, so it stays valid only while the caller's work buffer lives; any
  // unpadding error becomes CKR_SIGNATURE_INVALID.
  return rsa_padding::x931_unpad(block, content) == CKR_OK ? CKR_OK : CKR_SIGNATURE_INVALID;
}

CK_RV pkcs11_hardware_rsa_x931_ctx::sign_final(CK_BYTE* signature, CK_ULONG* signature_len) {
  std::size_t k = 0;
  if (auto stop = sign_start(signature_len, k)) return *stop;
  if (auto answer = signature_size(signature, signature_len, k)) return *answer;
  // For the plain mechanism there is no hash byte, and the content is the raw buffered input.
  if (CK_RV rv = sign_padded(std::nullopt, buffer_.unread(), signature, k); rv != CKR_OK) return rv;
  finish();
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_x931_ctx::verify_final(const CK_BYTE* signature, CK_ULONG signature_len) {
  std::size_t k = 0;
  if (CK_RV rv = verify_start(signature, signature_len, k); rv != CKR_OK) return rv;
  key_buffer<512> work;
  std::span<const std::uint8_t> content;
  if (CK_RV rv = recover(signature, k, work.room(), content); rv != CKR_OK) return rv;
  if (!std::ranges::equal(content, buffer_.unread())) return CKR_SIGNATURE_INVALID;
  finish();
  return CKR_OK;
}

}  // namespace vt
