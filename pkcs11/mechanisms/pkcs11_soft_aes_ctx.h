// pkcs11_soft_aes_ctx: AES in ECB, CBC and CBC with padding, AES key
// generation, and wrapping and unwrapping with AES. Keys of 16, 24 or 32
// bytes; the processor's AES instructions where it has them.
#pragma once

#include "pkcs11/mechanisms/engines/aes_engine.h"
#include "pkcs11/mechanisms/pkcs11_soft_block_cipher_ctx.h"

namespace vt {

class pkcs11_soft_aes_ctx final : public pkcs11_soft_block_cipher_ctx {
 public:
  pkcs11_soft_aes_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key, pkcs11_mechanism_host* host);

  // A private key is not wrapped with AES.
  CK_RV wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV unwrap_key(const CK_BYTE* wrapped, CK_ULONG wrapped_len, pkcs11_object& new_key) override;

 protected:
  CK_RV set_key(bool encrypting, std::span<const CK_BYTE> key) override;
  void process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) override;

 private:
  engines::aes_engine engine_;
};

}  // namespace vt
