/*
 * Implements CKM_RSA_PKCS_OAEP with parameters parsed once, at construction. A parsing error is
 * stored and returned by each init, by wrapping and by unwrapping. Encryption and decryption are
 * single-part calls built on the shared single_part checks, with OAEP's own input limits.
 */
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_pkcs_oaep_ctx.h"

#include "pkcs11/mechanisms/card_hash.h"

namespace vt {

// The parameter code is kept so that a bad parameter fails at the operation's start, not at
// construction.
pkcs11_hardware_rsa_pkcs_oaep_ctx::pkcs11_hardware_rsa_pkcs_oaep_ctx(const CK_MECHANISM& mechanism,
                                                                     std::shared_ptr<pkcs11_object> key,
                                                                     pkcs11_mechanism_host* host)
    : pkcs11_hardware_rsa_ctx(mechanism, std::move(key), host),
      params_rv_(read_oaep_parameters(mechanism, params_)) {}

// A bad parameter is reported before the key is examined.
CK_RV pkcs11_hardware_rsa_pkcs_oaep_ctx::encrypt_init() {
  if (params_rv_ != CKR_OK) return params_rv_;
  return pkcs11_hardware_rsa_ctx::encrypt_init();
}

CK_RV pkcs11_hardware_rsa_pkcs_oaep_ctx::decrypt_init() {
  if (params_rv_ != CKR_OK) return params_rv_;
  return pkcs11_hardware_rsa_ctx::decrypt_init();
}

// OAEP needs 2·hLen + 2 bytes of padding. With SHA-256 (hLen 32) and k = 256, up to 190 bytes can
// be encrypted.
CK_RV pkcs11_hardware_rsa_pkcs_oaep_ctx::encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                                 CK_ULONG* out_len) {
  const std::size_t h_len = card_hash::size_of(params_.hash);
  return single_part(
      output::exactly_k, data, data_len, out, out_len,
      [h_len](std::size_t n, std::size_t k) { return n + 2 * h_len + 2 <= k; },
      [&](std::size_t) { return handler_.rsa_oaep_encrypt(*key_, params_, {data, data_len}, out, out_len); });
}

// The ciphertext must be exactly k bytes. The handler reports a short buffer once the decoded
// length is known.
CK_RV pkcs11_hardware_rsa_pkcs_oaep_ctx::decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                                 CK_ULONG* out_len) {
  return single_part(
      output::at_most_k, data, data_len, out, out_len, [](std::size_t n, std::size_t k) { return n == k; },
      [&](std::size_t) { return handler_.rsa_oaep_decrypt(*key_, params_, {data, data_len}, out, out_len); });
}

// Uses the same OAEP parameters as encryption, so unwrap_key can recover the value.
CK_RV pkcs11_hardware_rsa_pkcs_oaep_ctx::wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) {
  if (params_rv_ != CKR_OK) return params_rv_;
  key_buffer<64> value;
  if (CK_RV rv = wrapped_value(key, out_len, value); rv != CKR_OK) return rv;
  return handler_.rsa_oaep_encrypt(*key_, params_, value.bytes(), out, out_len);
}

// unwrap_by_decrypt calls this class's decrypt, so the wrapped bytes are OAEP-decoded.
CK_RV pkcs11_hardware_rsa_pkcs_oaep_ctx::unwrap_key(const CK_BYTE* wrapped, CK_ULONG wrapped_len,
                                                    pkcs11_object& new_key) {
  if (params_rv_ != CKR_OK) return params_rv_;
  return unwrap_by_decrypt(wrapped, wrapped_len, new_key);
}

}  // namespace vt
