// pkcs11_hardware_ecdsa_ctx: CKM_ECDSA, the hashing ECDSA mechanisms (SHA-1,
// SHA-256, SHA-384, SHA-512) and CKM_EC_KEY_PAIR_GEN. CKM_ECDSA signs its
// input (at most 256 bytes) as the hash; the others hash here and the card
// signs the digest without hashing again. No encryption.
#pragma once

#include <memory>

#include "pkcs11/mechanisms/card_hash.h"
#include "pkcs11/mechanisms/op_buffer.h"
#include "pkcs11/mechanisms/pkcs11_algo.h"
#include "pkcs11/mechanisms/pkcs11_key_ctx.h"
#include "pkcs11/mechanisms/pkcs11_token_ecdsa_handler.h"

namespace vt {

// One context per mechanism and key. It holds the key, the handler bound to the host, the
// mechanism's algorithm description, and the buffer or hash for the running operation.
class pkcs11_hardware_ecdsa_ctx final : public pkcs11_key_ctx {
 public:
  pkcs11_hardware_ecdsa_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                            pkcs11_mechanism_host* host);

  // Encryption and decryption inits check the key class, but every encryption and decryption call
  // returns CKR_MECHANISM_INVALID.
  CK_RV encrypt_init() override { return card_key_init(CKO_PUBLIC_KEY); }
  CK_RV decrypt_init() override { return card_key_init(CKO_PRIVATE_KEY); }
  CK_RV encrypt_update(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV encrypt_final(CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV encrypt(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV decrypt_update(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV decrypt_final(CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV decrypt(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }

  // Signing needs a card-held private key; verification needs a public key.
  CK_RV sign_init() override { return signature_init(CKO_PRIVATE_KEY); }
  // Multi-part input goes through feed, into the hash or the capped buffer.
  CK_RV sign_update(const CK_BYTE* part, CK_ULONG part_len) override { return feed(part, part_len); }
  CK_RV sign_final(CK_BYTE* signature, CK_ULONG* signature_len) override;
  // sign_in_one comes from pkcs11_key_ctx and is given sign_update and sign_final to build on.
  CK_RV sign(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* signature, CK_ULONG* signature_len) override {
    return sign_in_one(data, data_len, signature, signature_len);
  }
  CK_RV verify_init() override { return signature_init(CKO_PUBLIC_KEY); }
  CK_RV verify_update(const CK_BYTE* part, CK_ULONG part_len) override { return feed(part, part_len); }
  CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_len) override;
  CK_RV verify(const CK_BYTE* data, CK_ULONG data_len, const CK_BYTE* signature, CK_ULONG signature_len) override {
    return verify_in_one(data, data_len, signature, signature_len);
  }

  // Pair generation goes straight to the handler and uses no operation state.
  CK_RV generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key) override {
    return handler_.ec_generate_pair(public_key, private_key);
  }
  CK_RV wrap_key(const pkcs11_object&, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV unwrap_key(const CK_BYTE*, CK_ULONG, pkcs11_object&) override { return CKR_MECHANISM_INVALID; }

 private:
  CK_RV card_key_init(CK_OBJECT_CLASS expected);
  CK_RV signature_init(CK_OBJECT_CLASS expected);
  CK_RV feed(const CK_BYTE* part, CK_ULONG part_len);
  // The digest, or the buffered input for CKM_ECDSA.
  std::span<const std::uint8_t> signed_data(std::span<std::uint8_t, card_hash::max_size> digest);

  // Shared ownership keeps the key object alive for the whole operation.
  std::shared_ptr<pkcs11_object> key_;
  op_buffer buffer_;
  pkcs11_token_ecdsa_handler handler_;
  pkcs11_algo algo_;
  // Used only when algo_.card_algorithm_id is non-zero.
  card_hash hash_;
};

}  // namespace vt
