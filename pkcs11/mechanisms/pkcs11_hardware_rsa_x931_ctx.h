// pkcs11_hardware_rsa_x931_ctx: CKM_RSA_X9_31 (also made for
// CKM_RSA_X9_31_KEY_PAIR_GEN). The input, of any length up to k − 2 bytes,
// is X9.31-padded here without a hash identifier and exponentiated by the
// card's raw private operation; the signature is the smaller of that result
// s and n − s, as ANSI X9.31 has it. Verification takes either form, unpads
// and compares; any mismatch is CKR_SIGNATURE_INVALID. No encryption.
#pragma once

#include <optional>

#include "pkcs11/mechanisms/pkcs11_hardware_rsa_ctx.h"

namespace vt {

class pkcs11_hardware_rsa_x931_ctx : public pkcs11_hardware_rsa_ctx {
 public:
  pkcs11_hardware_rsa_x931_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                               pkcs11_mechanism_host* host, std::uint32_t hash_id = 0)
      : pkcs11_hardware_rsa_ctx(mechanism, std::move(key), host, hash_id) {}

  CK_RV encrypt(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV decrypt(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV sign_init() override { return card_key_init(CKO_PRIVATE_KEY); }
  CK_RV sign_update(const CK_BYTE* part, CK_ULONG part_len) override { return append(part, part_len); }
  CK_RV sign_final(CK_BYTE* signature, CK_ULONG* signature_len) override;
  CK_RV verify_init() override { return card_key_init(CKO_PUBLIC_KEY); }
  CK_RV verify_update(const CK_BYTE* part, CK_ULONG part_len) override { return append(part, part_len); }
  CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_len) override;

  CK_RV generate_key_pair(pkcs11_object& public_key, pkcs11_object& private_key) override {
    return handler_.rsa_generate_pair(public_key, private_key);
  }
  CK_RV wrap_key(const pkcs11_object&, CK_BYTE*, CK_ULONG*) override { return CKR_MECHANISM_INVALID; }
  CK_RV unwrap_key(const CK_BYTE*, CK_ULONG, pkcs11_object&) override { return CKR_MECHANISM_INVALID; }

 protected:
  // Size rules of the final step: a null signature asks for k; k is stored;
  // a shorter buffer gives CKR_BUFFER_TOO_SMALL. nullopt when signing goes on.
  std::optional<CK_RV> signature_size(CK_BYTE* signature, CK_ULONG* signature_len, std::size_t k);
  // Pads `content` (and the hash identifier, when given), lets the card
  // exponentiate and writes the k-byte signature.
  CK_RV sign_padded(std::optional<std::uint8_t> hash_byte, std::span<const std::uint8_t> content, CK_BYTE* signature,
                    std::size_t k);
  // The content of the signature after the public operation and unpadding;
  // a block that is no X9.31 padding gives CKR_SIGNATURE_INVALID.
  CK_RV recover(const CK_BYTE* signature, std::size_t k, std::span<std::uint8_t, 512> work,
                std::span<const std::uint8_t>& content);
};

}  // namespace vt
