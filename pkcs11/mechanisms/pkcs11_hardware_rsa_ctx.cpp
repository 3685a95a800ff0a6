#include "pkcs11/mechanisms/pkcs11_hardware_rsa_ctx.h"

#include <algorithm>

#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {
constexpr std::size_t max_buffered = 256;
}

pkcs11_hardware_rsa_ctx::pkcs11_hardware_rsa_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                                 pkcs11_mechanism_host* host, std::uint32_t hash_id)
    : pkcs11_key_ctx(mechanism), key_(std::move(key)), host_(host), handler_(host), hash_id_(hash_id) {}

CK_RV pkcs11_hardware_rsa_ctx::card_key_init(CK_OBJECT_CLASS expected) {
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  if (key_->object_class() != expected) return CKR_TEMPLATE_INCONSISTENT;
  buffer_.clear();
  start();
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_ctx::hashing_init(CK_OBJECT_CLASS expected) {
  if (CK_RV rv = card_key_init(expected); rv != CKR_OK) return rv;
  return hash_.start(hash_id_);
}

CK_RV pkcs11_hardware_rsa_ctx::modulus_length(std::size_t& k) const {
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  return pkcs11_token_rsa_handler::modulus_length(*key_, k);
}

CK_RV pkcs11_hardware_rsa_ctx::append_limited(const CK_BYTE* part, CK_ULONG part_len) {
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  if (part == nullptr && part_len != 0) return CKR_ARGUMENTS_BAD;
  if (buffer_.size() + part_len > max_buffered) return CKR_DATA_LEN_RANGE;
  if (part_len != 0) buffer_.append({part, part_len});
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_ctx::append(const CK_BYTE* part, CK_ULONG part_len) {
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  if (part == nullptr && part_len != 0) return CKR_ARGUMENTS_BAD;
  if (part_len != 0) buffer_.append({part, part_len});
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_ctx::hash_update(const CK_BYTE* part, CK_ULONG part_len) {
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  if (part == nullptr && part_len != 0) return CKR_ARGUMENTS_BAD;
  hash_.update({part, part_len});
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_ctx::pkcs1_encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                             CK_ULONG* out_len) {
  if (out_len == nullptr || (data == nullptr && data_len != 0)) return CKR_ARGUMENTS_BAD;
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(k); rv != CKR_OK) return rv;
  if (data_len > k - 11) return CKR_DATA_LEN_RANGE;
  if (auto answer = size_answer(out, out_len, static_cast<CK_ULONG>(k))) return *answer;
  return handler_.rsa_encrypt(*key_, {data, data_len}, out, out_len);
}

CK_RV pkcs11_hardware_rsa_ctx::pkcs1_decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                             CK_ULONG* out_len) {
  if (out_len == nullptr || (data == nullptr && data_len != 0)) return CKR_ARGUMENTS_BAD;
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(k); rv != CKR_OK) return rv;
  if (data_len != k) return CKR_DATA_LEN_RANGE;
  if (out == nullptr || *out_len < k) {
    const bool query = out == nullptr;
    *out_len = static_cast<CK_ULONG>(k);
    return query ? CKR_OK : CKR_DATA_LEN_RANGE;
  }
  return handler_.rsa_decrypt(*key_, {data, data_len}, out, out_len);
}

CK_RV pkcs11_hardware_rsa_ctx::raw_encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                           CK_ULONG* out_len) {
  if (out_len == nullptr || (data == nullptr && data_len != 0)) return CKR_ARGUMENTS_BAD;
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(k); rv != CKR_OK) return rv;
  if (data_len != k) return CKR_DATA_LEN_RANGE;
  if (auto answer = size_answer(out, out_len, static_cast<CK_ULONG>(k))) return *answer;
  std::copy_n(data, k, out);
  if (CK_RV rv = handler_.rsa_public_raw(*key_, {out, k}); rv != CKR_OK) return rv;
  *out_len = static_cast<CK_ULONG>(k);
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_ctx::raw_decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                           CK_ULONG* out_len) {
  if (out_len == nullptr || (data == nullptr && data_len != 0)) return CKR_ARGUMENTS_BAD;
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(k); rv != CKR_OK) return rv;
  if (data_len != k) return CKR_DATA_LEN_RANGE;
  if (out == nullptr || *out_len < k) {
    const bool query = out == nullptr;
    *out_len = static_cast<CK_ULONG>(k);
    return query ? CKR_OK : CKR_DATA_LEN_RANGE;
  }
  std::copy_n(data, k, out);
  if (CK_RV rv = handler_.rsa_private_raw(*key_, {out, k}); rv != CKR_OK) return rv;
  *out_len = static_cast<CK_ULONG>(k);
  return CKR_OK;
}

}  // namespace vt
