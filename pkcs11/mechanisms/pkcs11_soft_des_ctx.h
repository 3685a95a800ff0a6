// pkcs11_soft_des_ctx: single DES in ECB, CBC and CBC with padding, and DES
// key generation. The key is the first 8 bytes of the value (zeros where it
// is shorter); parity bits are ignored.
#pragma once

#include <mbedtls/des.h>

#include "pkcs11/mechanisms/pkcs11_soft_block_cipher_ctx.h"

namespace vt {

class pkcs11_soft_des_ctx final : public pkcs11_soft_block_cipher_ctx {
 public:
  pkcs11_soft_des_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key, pkcs11_mechanism_host* host);
  ~pkcs11_soft_des_ctx() override;

 protected:
  CK_RV set_key(bool encrypting, std::span<const CK_BYTE> key) override;
  void process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) override;

 private:
  mbedtls_des_context des_;
};

}  // namespace vt
