// pkcs11_soft_des3_ctx: triple DES (EDE) in ECB, CBC and CBC with padding;
// key generation, wrapping and unwrapping. A 24-byte value holds K1, K2 and
// K3; a 16-byte value holds K1 and K2, and K3 = K1 (keying option 2). Values
// of other lengths give CKR_KEY_SIZE_RANGE.
#pragma once

#include <mbedtls/des.h>

#include "pkcs11/mechanisms/pkcs11_soft_block_cipher_ctx.h"

namespace vt {

class pkcs11_soft_des3_ctx final : public pkcs11_soft_block_cipher_ctx {
 public:
  pkcs11_soft_des3_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                       pkcs11_mechanism_host* host);
  ~pkcs11_soft_des3_ctx() override;

  CK_RV wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV unwrap_key(const CK_BYTE* wrapped, CK_ULONG wrapped_len, pkcs11_object& new_key) override;

 protected:
  CK_RV set_key(bool encrypting, std::span<const CK_BYTE> key) override;
  void process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) override;

 private:
  mbedtls_des3_context des3_;
};

}  // namespace vt
