/*
 * Handles secret-key generation, block-cipher operations and key wrapping for card-held secret
 * keys. The descriptor is built once, from the mechanism and key, at construction. Cipher calls go
 * through cipher_start, then step for each update or final, while the base class's start,
 * require_running and finish track the operation's life. handler_ does the card work. wrap_key and
 * unwrap_key reuse the encrypt and decrypt paths as single-part operations.
 */
#include "pkcs11/mechanisms/pkcs11_bluekey_symetric_ctx.h"

#include <algorithm>

#include "cardos/card_algorithms.h"
#include "pkcs11/mechanisms/secret_bytes.h"
#include "pkcs11/mechanisms/secret_key_generation.h"
#include "pkcs11/mechanisms/unwrapped_rsa_key.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

// The card makes AES-sized random keys; a generic secret of another length
// cannot be made there.
std::uint32_t generation_algorithm(CK_ULONG length) {
  // Only these three lengths map to a card algorithm. 0 means none, which generate_key turns into
  // CKR_ATTRIBUTE_VALUE_INVALID.
  switch (length) {
    case 16: return ALG_AES128_ECB;
    case 24: return ALG_AES192_ECB;
    case 32: return ALG_AES256_ECB;
    default: return 0;
  }
}

}  // namespace

pkcs11_bluekey_symetric_ctx::pkcs11_bluekey_symetric_ctx(const CK_MECHANISM& mechanism,
                                                         std::shared_ptr<pkcs11_object> key,
                                                         pkcs11_mechanism_host* host)
    : pkcs11_key_ctx(mechanism),
      key_(std::move(key)),
      host_(host),
      handler_(host),
      algo_(pkcs11_algo::build(mechanism.mechanism, key_.get())) {}

bool pkcs11_bluekey_symetric_ctx::stores_before_generating() const { return key_ && key_->is_token_object(); }

CK_RV pkcs11_bluekey_symetric_ctx::generate_key() {
  if (!key_ || host_ == nullptr) return CKR_GENERAL_ERROR;
  if (!key_->is_token_object()) return generate_secret_value(*key_, *host_, {});
  const auto* length = key_->find_attribute(CKA_VALUE_LEN);
  // A token key must state its length, since the card algorithm is chosen from it: a length of 24
  // picks ALG_AES192_ECB.
  if (length == nullptr) return CKR_TEMPLATE_INCOMPLETE;
  const std::uint32_t algorithm = generation_algorithm(length->as_ulong());
  if (algorithm == 0) return CKR_ATTRIBUTE_VALUE_INVALID;
  if (CK_RV rv = handler_.generate(*key_, algorithm); rv != CKR_OK) return rv;
  // Writes back algo_.key_length, the length read from the key when the context was built.
  key_->set_ulong(CKA_VALUE_LEN, algo_.key_length);
  key_->set_flag(CKA_LOCAL, true);
  return CKR_OK;
}

CK_RV pkcs11_bluekey_symetric_ctx::cipher_start(bool encrypting) {
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  if (key_->object_class() != CKO_SECRET_KEY) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  // Without a block size there is no cipher to run (nor any size to give).
  if (algo_.block_size == 0) return CKR_MECHANISM_INVALID;
  const auto& m = mechanism();
  std::span<const std::uint8_t> iv;
  // ECB may take no parameter, but a parameter given to any mechanism must be exactly one block
  // long, so a 15-byte IV for AES is refused.
  if (algo_.chained && m.pParameter == nullptr) return CKR_MECHANISM_PARAM_INVALID;  // CBC takes the caller's IV
  if (m.pParameter != nullptr) {
    if (m.ulParameterLen != algo_.block_size) return CKR_MECHANISM_PARAM_INVALID;
    iv = {static_cast<const std::uint8_t*>(m.pParameter), m.ulParameterLen};
  }
  // start() runs only after the card accepted the operation, so a failed start leaves the context
  // not running.
  if (CK_RV rv = handler_.start(*key_, algo_, iv, encrypting); rv != CKR_OK) return rv;
  start();
  return CKR_OK;
}

CK_RV pkcs11_bluekey_symetric_ctx::step(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len,
                                        bool final_step) {
  if (algo_.block_size == 0) return CKR_MECHANISM_INVALID;
  if (out_len == nullptr || (part == nullptr && part_len != 0)) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  const std::size_t size = handler_.output_size(part_len, final_step);
  // When size_answer yields a result, it is returned before the card sees the input.
  if (auto answer = size_answer(out, out_len, static_cast<CK_ULONG>(size))) return *answer;
  std::size_t produced = 0;
  const CK_RV rv = handler_.run({part, part_len}, final_step, {out, *out_len}, produced);
  if (rv != CKR_OK) return rv;
  *out_len = static_cast<CK_ULONG>(produced);
  // Only a final or single-part step ends the operation; an update leaves it running for further
  // parts.
  if (final_step) finish();
  return CKR_OK;
}

CK_RV pkcs11_bluekey_symetric_ctx::wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) {
  if (CK_RV rv = encrypt_init(); rv != CKR_OK) return rv;
  if (!key.is_token_object()) return CKR_FUNCTION_NOT_SUPPORTED;
  const auto* value = key.find_attribute(CKA_VALUE);
  if (value == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  // Encrypts the key's CKA_VALUE in one part, so the size rules and output are those of step.
  return encrypt(value->bytes().data(), value->length(), out, out_len);
}

CK_RV pkcs11_bluekey_symetric_ctx::unwrap_key(const CK_BYTE* wrapped, CK_ULONG wrapped_len, pkcs11_object& new_key) {
  if (CK_RV rv = decrypt_init(); rv != CKR_OK) return rv;
  // At least one byte is allocated, so zero-length input still has a buffer. n starts as the
  // buffer's length, for decrypt to replace with the count produced.
  secret_bytes plain(std::max<std::size_t>(wrapped_len, 1));
  CK_ULONG n = wrapped_len;
  if (CK_RV rv = decrypt(wrapped, wrapped_len, plain.data(), &n); rv != CKR_OK) return rv;
  switch (new_key.object_class()) {
    // A private key is rebuilt from the first n plaintext bytes as DER, while a secret key takes
    // those bytes as its CKA_VALUE.
    case CKO_PRIVATE_KEY: return rsa_private_key_from_der(plain.first(n), new_key);
    case CKO_SECRET_KEY:
      new_key.set_attribute(CKA_VALUE, plain.data(), n);
      return CKR_OK;
    default: return CKR_WRAPPING_KEY_TYPE_INCONSISTENT;
  }
}

}  // namespace vt
