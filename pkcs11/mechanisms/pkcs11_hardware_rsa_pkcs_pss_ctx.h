// pkcs11_hardware_rsa_pkcs_pss_ctx: RSASSA-PSS. CKM_RSA_PKCS_PSS signs a
// digest the caller made (of the parameter's hash length); the hash-and-PSS
// mechanisms (SHA-1, SHA-224, SHA-256, SHA-384, SHA-512) hash their input
// here. The CK_RSA_PKCS_PSS_PARAMS read at construction (rsa_parameters.h)
// give the hash, MGF1's hash and the salt length; a parameter the mechanism
// cannot take, or a salt the key cannot hold, fails the start with
// CKR_MECHANISM_PARAM_INVALID. The EMSA-PSS encoding is made here (salt from
// the module's strong random source) and exponentiated by the card's raw
// private operation; verification checks the whole encoding (RFC 8017
// section 9.1.2).
#pragma once

#include "pkcs11/mechanisms/pkcs11_hardware_rsa_ctx.h"
#include "pkcs11/mechanisms/rsa_parameters.h"

namespace vt {

class pkcs11_hardware_rsa_pkcs_pss_ctx : public pkcs11_hardware_rsa_ctx {
 public:
  pkcs11_hardware_rsa_pkcs_pss_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                   pkcs11_mechanism_host* host);

  // Without a parameter, a hash-and-PSS mechanism whose salt of the hash's
  // length does not fit the key (SHA-512 on a 1024-bit key) gives
  // CKR_SIGNATURE_LEN_RANGE.
  CK_RV sign_init() override { return pss_init(CKO_PRIVATE_KEY); }
  CK_RV sign_update(const CK_BYTE* part, CK_ULONG part_len) override { return feed(part, part_len); }
  CK_RV sign_final(CK_BYTE* signature, CK_ULONG* signature_len) override;
  CK_RV verify_init() override { return pss_init(CKO_PUBLIC_KEY); }
  CK_RV verify_update(const CK_BYTE* part, CK_ULONG part_len) override { return feed(part, part_len); }
  // The caller's signature bytes are left as they are.
  CK_RV verify_final(const CK_BYTE* signature, CK_ULONG signature_len) override;

  [[nodiscard]] const pss_parameters& parameters() const { return params_; }

 private:
  // CKM_RSA_PKCS_PSS takes the digest as its input.
  [[nodiscard]] bool hashes_input() const { return mechanism().type != CKM_RSA_PKCS_PSS; }
  CK_RV pss_init(CK_OBJECT_CLASS expected);
  CK_RV feed(const CK_BYTE* part, CK_ULONG part_len);
  // mHash: the finished hash, or the digest the caller gave (of the hash's
  // length, else CKR_DATA_LEN_RANGE).
  CK_RV message_hash(std::array<std::uint8_t, card_hash::max_size>& room, std::span<const std::uint8_t>& m_hash);

  pss_parameters params_;
  CK_RV params_rv_;
};

}  // namespace vt
