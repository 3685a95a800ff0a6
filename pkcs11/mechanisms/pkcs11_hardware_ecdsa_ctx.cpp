/*
 * Runs ECDSA signing and verification with card-held EC keys, and EC key pair generation. The sign
 * and verify init calls check the key's class and, where the mechanism hashes, start the
 * card_hash. Each update goes either into that hash or into a buffer capped at 256 bytes. The
 * final calls take the digest or buffered bytes from signed_data and pass them to the token's
 * ECDSA handler with the algorithm id. The buffer is cleared and finish() is called only after the
 * handler succeeds.
 */
#include "pkcs11/mechanisms/pkcs11_hardware_ecdsa_ctx.h"

#include <array>

#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {
// The cap applies only to CKM_ECDSA, whose input is itself the hash; hashing mechanisms take any
// length.
constexpr std::size_t max_buffered = 256;
}

// algo_ is built from key_ rather than from the parameter, because the parameter is empty once
// moved. This depends on key_ being declared before algo_.
pkcs11_hardware_ecdsa_ctx::pkcs11_hardware_ecdsa_ctx(const CK_MECHANISM& mechanism,
                                                     std::shared_ptr<pkcs11_object> key, pkcs11_mechanism_host* host)
    : pkcs11_key_ctx(mechanism),
      key_(std::move(key)),
      handler_(host),
      algo_(pkcs11_algo::build(mechanism.mechanism, key_.get())) {}

// Only the key's class is checked here, with a private key also needing a card-held object; no
// buffer or hash is prepared.
CK_RV pkcs11_hardware_ecdsa_ctx::card_key_init(CK_OBJECT_CLASS expected) {
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  if (key_->object_class() != expected) return CKR_KEY_TYPE_INCONSISTENT;
  // The card runs its private keys only for the objects that stand for them.
  if (expected == CKO_PRIVATE_KEY && !key_->is_card_held()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  start();
  return CKR_OK;
}

// Card algorithm id 0 means CKM_ECDSA, with the input buffered as the hash. The four SHA ids start
// the running hash. Any other id refuses the start with CKR_MECHANISM_INVALID.
CK_RV pkcs11_hardware_ecdsa_ctx::signature_init(CK_OBJECT_CLASS expected) {
  if (!key_) return CKR_KEY_HANDLE_INVALID;
  if (key_->object_class() != expected) return CKR_KEY_TYPE_INCONSISTENT;
  // The card runs its private keys only for the objects that stand for them.
  if (expected == CKO_PRIVATE_KEY && !key_->is_card_held()) return CKR_KEY_FUNCTION_NOT_PERMITTED;
  // A previous operation's leftover bytes must not join this one's input.
  buffer_.clear();
  switch (algo_.card_algorithm_id) {
    case 0: break;
    case card_algorithm::sha1:
    case card_algorithm::sha256:
    case card_algorithm::sha384:
    case card_algorithm::sha512:
      if (CK_RV rv = hash_.start(algo_.card_algorithm_id); rv != CKR_OK) return rv;
      break;
    default: return CKR_MECHANISM_INVALID;
  }
  start();
  return CKR_OK;
}

// A null part is accepted only with length zero.
CK_RV pkcs11_hardware_ecdsa_ctx::feed(const CK_BYTE* part, CK_ULONG part_len) {
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  if (part == nullptr && part_len != 0) return CKR_ARGUMENTS_BAD;
  if (algo_.card_algorithm_id != 0) {
    hash_.update({part, part_len});
    return CKR_OK;
  }
  // For example, 200 buffered bytes plus a 60-byte part make 260, which is over 256:
  // CKR_DATA_LEN_RANGE, and nothing is appended.
  if (buffer_.size() + part_len > max_buffered) return CKR_DATA_LEN_RANGE;
  if (part_len != 0) buffer_.append({part, part_len});
  return CKR_OK;
}

// The digest is written into the caller's array and only its first hash_.size() bytes are
// returned; the array must outlive the handler call that reads the span.
std::span<const std::uint8_t> pkcs11_hardware_ecdsa_ctx::signed_data(
    std::span<std::uint8_t, card_hash::max_size> digest) {
  if (algo_.card_algorithm_id == 0) return buffer_.unread();
  hash_.finish(digest);
  return digest.first(hash_.size());
}

// The expected signature size comes from the key's curve. size_answer ends the call on a size
// query or a short buffer before the card is used.
CK_RV pkcs11_hardware_ecdsa_ctx::sign_final(CK_BYTE* signature, CK_ULONG* signature_len) {
  if (signature_len == nullptr) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  ec_key_curve curve;
  if (CK_RV rv = pkcs11_token_ecdsa_handler::key_curve(*key_, curve); rv != CKR_OK) return rv;
  if (auto answer = size_answer(signature, signature_len, static_cast<CK_ULONG>(curve.signature_size())))
    return *answer;
  std::array<std::uint8_t, card_hash::max_size> digest{};
  const CK_RV rv = handler_.ecdsa_sign(*key_, algo_.card_algorithm_id, signed_data(digest), signature, signature_len);
  // On failure the buffer and the running state are kept.
  if (rv != CKR_OK) return rv;
  buffer_.clear();
  finish();
  return CKR_OK;
}

// The signature must be exactly the curve's signature size, else CKR_SIGNATURE_LEN_RANGE; a null
// signature also gives that code.
CK_RV pkcs11_hardware_ecdsa_ctx::verify_final(const CK_BYTE* signature, CK_ULONG signature_len) {
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  ec_key_curve curve;
  if (CK_RV rv = pkcs11_token_ecdsa_handler::key_curve(*key_, curve); rv != CKR_OK) return rv;
  if (signature == nullptr || signature_len != curve.signature_size()) return CKR_SIGNATURE_LEN_RANGE;
  std::array<std::uint8_t, card_hash::max_size> digest{};
  const CK_RV rv = handler_.ecdsa_verify(*key_, signed_data(digest), {signature, signature_len});
  if (rv != CKR_OK) return rv;
  buffer_.clear();
  finish();
  return CKR_OK;
}

}  // namespace vt
