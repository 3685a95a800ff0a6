// pkcs11_hardware_rsa_ctx: what the seven RSA contexts share: the key, the
// token's RSA handler, a buffer of input, a running hash, and the single-part
// encryption and decryption forms two pairs of them have in common. Each
// class's behaviour is in its own header.
#pragma once

#include <cstdint>
#include <memory>

#include "pkcs11/mechanisms/card_hash.h"
#include "pkcs11/mechanisms/op_buffer.h"
#include "pkcs11/mechanisms/pkcs11_key_ctx.h"
#include "pkcs11/mechanisms/pkcs11_token_rsa_handler.h"

namespace vt {

class pkcs11_mechanism_host;
class pkcs11_object;

class pkcs11_hardware_rsa_ctx : public pkcs11_key_ctx {
 public:
  // The shared card-key inits: encryption takes the public key, decryption
  // the private key (else CKR_TEMPLATE_INCONSISTENT).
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

  // The key's class must be `expected` (CKR_TEMPLATE_INCONSISTENT); the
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

  // PKCS#1 v1.5 encryption and decryption in one call; a decryption output
  // below k ends the operation (CKR_DATA_LEN_RANGE).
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
