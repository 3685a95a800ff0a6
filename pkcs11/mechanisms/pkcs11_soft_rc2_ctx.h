// pkcs11_soft_rc2_ctx: RC2 with an effective key length in bits, in ECB,
// CBC and CBC with padding, and RC2 key generation. The effective bits come
// from the mechanism parameter: the CK_RC2_PARAMS number for ECB, the
// CK_RC2_CBC_PARAMS record (effective bits and IV) for the CBC modes; 0 means
// 1024 and larger values are cut to 1024.
#pragma once

#include "pkcs11/mechanisms/engines/rc2_engine.h"
#include "pkcs11/mechanisms/pkcs11_soft_block_cipher_ctx.h"

namespace vt {

class pkcs11_soft_rc2_ctx final : public pkcs11_soft_block_cipher_ctx {
 public:
  pkcs11_soft_rc2_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key, pkcs11_mechanism_host* host);

 protected:
  CK_RV set_key(bool encrypting, std::span<const CK_BYTE> key) override;
  CK_RV load_iv() override { return CKR_OK; }  // set_key took it from the parameter record
  void process(const std::uint8_t* in, std::uint8_t* out, std::size_t length) override;

 private:
  engines::rc2_engine engine_;
};

}  // namespace vt
