#include "pkcs11/mechanisms/pkcs11_hardware_rsa_pkcs_oaep_ctx.h"

#include <cstring>

#include "pkcs11/mechanisms/pkcs11_algo.h"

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
  const std::size_t h_len = card_hash::size_of(hash_id_);
  return single_part(
      direction::encrypt, data, data_len, out, out_len,
      [h_len](std::size_t n, std::size_t k) { return n + 2 * h_len + 2 <= k; },
      [&](std::size_t) { return handler_.rsa_oaep_encrypt(*key_, hash_id_, {data, data_len}, out, out_len); });
}

CK_RV pkcs11_hardware_rsa_pkcs_oaep_ctx::decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                                 CK_ULONG* out_len) {
  return single_part(
      direction::decrypt, data, data_len, out, out_len, [](std::size_t n, std::size_t k) { return n == k; },
      [&](std::size_t) { return handler_.rsa_oaep_decrypt(*key_, hash_id_, {data, data_len}, out, out_len); });
}

CK_RV pkcs11_hardware_rsa_pkcs_oaep_ctx::wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) {
  key_buffer<64> value;
  if (CK_RV rv = wrapped_value(key, out_len, value); rv != CKR_OK) return rv;
  return handler_.rsa_oaep_encrypt(*key_, hash_id_, value.bytes(), out, out_len);
}

}  // namespace vt
