#include "pkcs11/mechanisms/pkcs11_hardware_rsa_pkcs_oaep_ctx.h"

#include <cstring>

#include "pkcs11/mechanisms/attribute_read.h"
#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/pkcs11_algo.h"
#include "pkcs11/mechanisms/secret_bytes.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

// Read while the caller's parameter is valid: at construction.
std::uint32_t oaep_hash_of(const CK_MECHANISM& mechanism) {
  if (mechanism.pParameter != nullptr && mechanism.ulParameterLen == sizeof(CK_RSA_PKCS_OAEP_PARAMS)) {
    CK_RSA_PKCS_OAEP_PARAMS params{};
    std::memcpy(&params, mechanism.pParameter, sizeof params);
    switch (params.hashAlg) {
      case CKM_SHA_1: return card_algorithm::sha1;
      case CKM_SHA384: return card_algorithm::sha384;
      case CKM_SHA512: return card_algorithm::sha512;
      default: break;
    }
  }
  return card_algorithm::sha256;
}

}  // namespace

pkcs11_hardware_rsa_pkcs_oaep_ctx::pkcs11_hardware_rsa_pkcs_oaep_ctx(const CK_MECHANISM& mechanism,
                                                                     std::shared_ptr<pkcs11_object> key,
                                                                     pkcs11_mechanism_host* host)
    : pkcs11_hardware_rsa_ctx(mechanism, std::move(key), host, oaep_hash_of(mechanism)) {}

CK_RV pkcs11_hardware_rsa_pkcs_oaep_ctx::encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                                 CK_ULONG* out_len) {
  if (out_len == nullptr || (data == nullptr && data_len != 0)) return CKR_ARGUMENTS_BAD;
  std::size_t k = 0;
  if (CK_RV rv = modulus_length(k); rv != CKR_OK) return rv;
  if (data_len + 2 * card_hash::size_of(hash_id_) + 2 > k) return CKR_DATA_LEN_RANGE;
  if (auto answer = size_answer(out, out_len, static_cast<CK_ULONG>(k))) return *answer;
  return handler_.rsa_oaep_encrypt(*key_, hash_id_, {data, data_len}, out, out_len);
}

CK_RV pkcs11_hardware_rsa_pkcs_oaep_ctx::decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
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
  return handler_.rsa_oaep_decrypt(*key_, hash_id_, {data, data_len}, out, out_len);
}

CK_RV pkcs11_hardware_rsa_pkcs_oaep_ctx::wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) {
  if (out_len == nullptr) return CKR_ARGUMENTS_BAD;
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  key_buffer<64> value;
  if (CK_RV rv = read_attribute(key, CKA_VALUE, value.room(), value.length); rv != CKR_OK) return rv;
  return handler_.rsa_oaep_encrypt(*key_, hash_id_, value.bytes(), out, out_len);
}

CK_RV pkcs11_hardware_rsa_pkcs_oaep_ctx::unwrap_key(const CK_BYTE* wrapped, CK_ULONG wrapped_len,
                                                    pkcs11_object& new_key) {
  if (wrapped == nullptr && wrapped_len != 0) return CKR_ARGUMENTS_BAD;
  secret_bytes plain(wrapped_len == 0 ? 1 : wrapped_len);
  CK_ULONG n = wrapped_len;
  if (CK_RV rv = decrypt(wrapped, wrapped_len, plain.data(), &n); rv != CKR_OK) return rv;
  new_key.set_attribute(CKA_VALUE, plain.data(), n);
  return CKR_OK;
}

}  // namespace vt
