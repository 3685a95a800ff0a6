// pkcs11_hardware_rsa_ctx: what the seven RSA contexts share: the key, the
// token's RSA handler, a buffer of input, a running hash, and the single-part
// encryption and decryption forms two pairs of them have in common. Each
// class's behaviour is in its own header.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "pkcs11/mechanisms/card_hash.h"
#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/op_buffer.h"
#include "pkcs11/mechanisms/pkcs11_key_ctx.h"
#include "pkcs11/mechanisms/pkcs11_token_rsa_handler.h"

namespace vt {

class pkcs11_mechanism_host;
class pkcs11_object;

class pkcs11_hardware_rsa_ctx : public pkcs11_key_ctx {
 public:
  // The shared card-key inits: encryption takes the public key, decryption
  // the private key (else CKR_KEY_TYPE_INCONSISTENT).
  CK_RV encrypt_init() override { return card_key_init(CKO_PUBLIC_KEY); }
  CK_RV decrypt_init() override { return card_key_init(CKO_PRIVATE_KEY); }
  // Only the ciphers' single-part calls do work.
  CK_RV encrypt_update(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV encrypt_final(CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV decrypt_update(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV decrypt_final(CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV sign(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* signature, CK_ULONG* signature_len) override {
    return sign_in_one(data, data_len, signature, signature_len);
  }
  CK_RV verify(const CK_BYTE* data, CK_ULONG data_len, const CK_BYTE* signature, CK_ULONG signature_len) override {
    return verify_in_one(data, data_len, signature, signature_len);
  }

 protected:
  pkcs11_hardware_rsa_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                          pkcs11_mechanism_host* host, std::uint32_t hash_id = 0);

  // The key's class must be `expected` (CKR_KEY_TYPE_INCONSISTENT); the
  // operation starts with an empty buffer.
  CK_RV card_key_init(CK_OBJECT_CLASS expected);
  // The same, then the hash of the context (re)started.
  CK_RV hashing_init(CK_OBJECT_CLASS expected);
  // k of the key.
  CK_RV modulus_length(std::size_t& k) const;
  // Appends to the buffer unless it would then hold more than 256 bytes
  // (CKR_DATA_LEN_RANGE, nothing appended).
  CK_RV append_limited(const CK_BYTE* part, CK_ULONG part_len);
  CK_RV append(const CK_BYTE* part, CK_ULONG part_len);
  CK_RV hash_update(const CK_BYTE* part, CK_ULONG part_len);

  // What every sign_final checks first: the length pointer
  // (CKR_ARGUMENTS_BAD), a running operation and the key's k. nullopt: go on.
  std::optional<CK_RV> sign_start(const CK_ULONG* signature_len, std::size_t& k) const;
  // What every verify_final checks first: a running operation, the key's k
  // and a signature of exactly k bytes (CKR_SIGNATURE_LEN_RANGE).
  CK_RV verify_start(const CK_BYTE* signature, CK_ULONG signature_len, std::size_t& k) const;
  // The running hash's digest, in `digest`.
  std::span<const std::uint8_t> hash_finish(std::array<std::uint8_t, card_hash::max_size>& digest);

  // A single-part cipher: the arguments, the key's k, the input length
  // (`input_fits(length, k)`, else CKR_DATA_LEN_RANGE), then `run(k)` does
  // the work. A size query is answered with k. An output of exactly k bytes
  // answers a short buffer before any work; a padded plaintext's length is
  // known only after the card's work, so `run` answers a short buffer then.
  enum class output { exactly_k, at_most_k };
  template <class Fits, class Run>
  CK_RV single_part(output size, const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len,
                    Fits input_fits, Run run) {
    if (out_len == nullptr || (data == nullptr && data_len != 0)) return CKR_ARGUMENTS_BAD;
    std::size_t k = 0;
    if (CK_RV rv = modulus_length(k); rv != CKR_OK) return rv;
    if (!input_fits(std::size_t{data_len}, k)) return CKR_DATA_LEN_RANGE;
    if (out == nullptr || size == output::exactly_k) {
      if (auto answer = size_answer(out, out_len, static_cast<CK_ULONG>(k))) return *answer;
    }
    return run(k);
  }

  // Wrapping a secret key: the arguments, and its CKA_VALUE (at most 64
  // bytes) read into `value`. Unwrapping: the wrapped bytes through this
  // context's decrypt become the new key's CKA_VALUE.
  CK_RV wrapped_value(const pkcs11_object& key, const CK_ULONG* out_len, key_buffer<64>& value) const;
  CK_RV unwrap_by_decrypt(const CK_BYTE* wrapped, CK_ULONG wrapped_len, pkcs11_object& new_key);

  // PKCS#1 v1.5 encryption and decryption in one call.
  CK_RV pkcs1_encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len);
  CK_RV pkcs1_decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len);
  // Raw RSA in one call, input of exactly k bytes.
  CK_RV raw_encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len);
  CK_RV raw_decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len);

  std::shared_ptr<pkcs11_object> key_;
  pkcs11_mechanism_host* host_;
  pkcs11_token_rsa_handler handler_;
  op_buffer buffer_;
  std::uint32_t hash_id_;
  card_hash hash_;
};

}  // namespace vt
