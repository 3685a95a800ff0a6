/*
 * Holds the steps the RSA context classes share: inits that check the key's class and reset the
 * buffer, bounded and unbounded buffering, hash updates, the opening checks of sign and verify
 * finals, and single-part PKCS#1 and raw RSA. k, the modulus length in bytes, is read from the key
 * on each call that needs it. The subclasses combine these steps with the token RSA handler's
 * operations.
 */
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_ctx.h"

#include <algorithm>

#include "pkcs11/mechanisms/attribute_read.h"
#include "pkcs11/mechanisms/secret_bytes.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {
// Bounds input that a mechanism signs as given rather than hashing.
constexpr std::size_t max_buffered = 256;
}

pkcs11_hardware_rsa_ctx::pkcs11_hardware_rsa_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                                 pkcs11_mechanism_host* host, std::uint32_t hash_id)
    : pkcs11_key_ctx(mechanism), key_(std::move(key)), host_(host), handler_(host), hash_id_(hash_id) {}

// A private key must be card-held, since the card operates only on the objects that stand for its
// keys.
CK_RV pkcs11_hardware_rsa_ctx::card_key_init(CK_OBJECT_CLASS expected) {
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  if (key_->object_class() != expected) return CKR_KEY_TYPE_INCONSISTENT;
  // The card runs its private keys only for the objects that stand for them.
  if (expected == CKO_PRIVATE_KEY && !key_->is_card_held()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  buffer_.clear();
  start();
  return CKR_OK;
}

// The key check comes first, so a refused key leaves the hash untouched.
CK_RV pkcs11_hardware_rsa_ctx::hashing_init(CK_OBJECT_CLASS expected) {
  if (CK_RV rv = card_key_init(expected); rv != CKR_OK) return rv;
  return hash_.start(hash_id_);
}

CK_RV pkcs11_hardware_rsa_ctx::modulus_length(std::size_t& k) const {
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  return pkcs11_token_rsa_handler::modulus_length(*key_, k);
}

// Example: with 250 bytes buffered, a 7-byte part gives 257 > 256 and is refused whole with
// CKR_DATA_LEN_RANGE.
CK_RV pkcs11_hardware_rsa_ctx::append_limited(const CK_BYTE* part, CK_ULONG part_len) {
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  if (part == nullptr && part_len != 0) return CKR_ARGUMENTS_BAD;
  if (buffer_.size() + part_len > max_buffered) return CKR_DATA_LEN_RANGE;
  if (part_len != 0) buffer_.append({part, part_len});
  return CKR_OK;
}

// The same as append_limited but with no upper bound on the buffer.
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

// A returned value is the code to give the caller; nullopt means the checks passed and k holds the
// modulus length.
std::optional<CK_RV> pkcs11_hardware_rsa_ctx::sign_start(const CK_ULONG* signature_len, std::size_t& k) const {
  if (signature_len == nullptr) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  if (CK_RV rv = modulus_length(k); rv != CKR_OK) return rv;
  return std::nullopt;
}

// The length check runs after k is known, so a signature of 255 bytes against a 256-byte modulus
// gives CKR_SIGNATURE_LEN_RANGE.
CK_RV pkcs11_hardware_rsa_ctx::verify_start(const CK_BYTE* signature, CK_ULONG signature_len, std::size_t& k) const {
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  if (CK_RV rv = modulus_length(k); rv != CKR_OK) return rv;
  if (signature == nullptr || signature_len != k) return CKR_SIGNATURE_LEN_RANGE;
  return CKR_OK;
}

// Only the first hash_.size() bytes of the array belong to the digest.
std::span<const std::uint8_t> pkcs11_hardware_rsa_ctx::hash_finish(
    std::array<std::uint8_t, card_hash::max_size>& digest) {
  hash_.finish(digest);
  return std::span(digest).first(hash_.size());
}

// out_len is checked here so that wrap_key fails before any reading. The value read is the wrapped
// key's CKA_VALUE, into the 64-byte buffer, while key_ is the wrapping key.
CK_RV pkcs11_hardware_rsa_ctx::wrapped_value(const pkcs11_object& key, const CK_ULONG* out_len,
                                             key_buffer<64>& value) const {
  if (out_len == nullptr) return CKR_ARGUMENTS_BAD;
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  return read_attribute(key, CKA_VALUE, value.room(), value.length);
}

// decrypt is virtual, so the padding removed is the subclass's own, PKCS#1 or OAEP. The plaintext
// buffer has room for wrapped_len bytes, because a decryption here never yields more than its
// input. A length of 0 still allocates 1 byte.
CK_RV pkcs11_hardware_rsa_ctx::unwrap_by_decrypt(const CK_BYTE* wrapped, CK_ULONG wrapped_len,
                                                 pkcs11_object& new_key) {
  if (wrapped == nullptr && wrapped_len != 0) return CKR_ARGUMENTS_BAD;
  secret_bytes plain(wrapped_len == 0 ? 1 : wrapped_len);
  // n holds the room available on entry and the plaintext length on return.
  CK_ULONG n = wrapped_len;
  if (CK_RV rv = decrypt(wrapped, wrapped_len, plain.data(), &n); rv != CKR_OK) return rv;
  new_key.set_attribute(CKA_VALUE, plain.data(), n);
  return CKR_OK;
}

CK_RV pkcs11_hardware_rsa_ctx::pkcs1_encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                             CK_ULONG* out_len) {
  // PKCS#1 v1.5 padding takes at least 11 bytes, so a 256-byte modulus allows up to 245 bytes of
  // data.
  return single_part(
      output::exactly_k, data, data_len, out, out_len, [](std::size_t n, std::size_t k) { return n <= k - 11; },
      [&](std::size_t) { return handler_.rsa_encrypt(*key_, {data, data_len}, out, out_len); });
}

CK_RV pkcs11_hardware_rsa_ctx::pkcs1_decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                             CK_ULONG* out_len) {
  // The ciphertext must be exactly k bytes. The plaintext length is known only after unpadding, so
  // the handler answers a short buffer.
  return single_part(
      output::at_most_k, data, data_len, out, out_len, [](std::size_t n, std::size_t k) { return n == k; },
      [&](std::size_t) { return handler_.rsa_decrypt(*key_, {data, data_len}, out, out_len); });
}

CK_RV pkcs11_hardware_rsa_ctx::raw_encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                           CK_ULONG* out_len) {
  // Because output is exactly_k, a buffer shorter than k was already answered before run. The
  // input is copied into out and transformed in place.
  return single_part(
      output::exactly_k, data, data_len, out, out_len, [](std::size_t n, std::size_t k) { return n == k; },
      [&](std::size_t k) {
        std::copy_n(data, k, out);
        if (CK_RV rv = handler_.rsa_public_raw(*key_, {out, k}); rv != CKR_OK) return rv;
        *out_len = static_cast<CK_ULONG>(k);
        return CK_RV{CKR_OK};
      });
}

// The card's raw private operation transforms the copy in out in place.
CK_RV pkcs11_hardware_rsa_ctx::raw_decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out,
                                           CK_ULONG* out_len) {
  return single_part(
      output::exactly_k, data, data_len, out, out_len, [](std::size_t n, std::size_t k) { return n == k; },
      [&](std::size_t k) {
        std::copy_n(data, k, out);
        if (CK_RV rv = handler_.rsa_private_raw(*key_, {out, k}); rv != CKR_OK) return rv;
        *out_len = static_cast<CK_ULONG>(k);
        return CK_RV{CKR_OK};
      });
}

}  // namespace vt
