#include "pkcs11/mechanisms/pkcs11_hardware_rsa_pkcs_ctx.h"

#include "pkcs11/mechanisms/attribute_read.h"
#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/rsa_padding.h"
#include "pkcs11/mechanisms/secret_bytes.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

CK_RV pkcs11_hardware_rsa_pkcs_ctx::sign_final(CK_BYTE* signature, CK_ULONG* signature_len) {
  if (signature_len == nullptr) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(k); rv != CKR_OK) return rv;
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
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(k); rv != CKR_OK) return rv;
  if (signature == nullptr || signature_len != k) return CKR_SIGNATURE_LEN_RANGE;
  if (CK_RV rv = handler_.rsa_verify(*key_, 0, buffer_.unread(), {signature, signature_len}); rv != CKR_OK) return rv;
  buffer_.clear();
  finish();
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_pkcs_ctx::wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) {
  if (out_len == nullptr) return CKR_ARGUMENTS_BAD;
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  key_buffer<64> value;
  if (CK_RV rv = read_attribute(key, CKA_VALUE, value.room(), value.length); rv != CKR_OK) return rv;
  return handler_.rsa_encrypt(*key_, value.bytes(), out, out_len);
}

CK_RV pkcs11_hardware_rsa_pkcs_ctx::unwrap_key(const CK_BYTE* wrapped, CK_ULONG wrapped_len, pkcs11_object& new_key) {
  if (wrapped == nullptr && wrapped_len != 0) return CKR_ARGUMENTS_BAD;
  secret_bytes plain(wrapped_len == 0 ? 1 : wrapped_len);
  CK_ULONG n = wrapped_len;
  if (CK_RV rv = decrypt(wrapped, wrapped_len, plain.data(), &n); rv != CKR_OK) return rv;
  new_key.set_attribute(CKA_VALUE, plain.data(), n);
  return CKR_OK;
}

}  // namespace vt
