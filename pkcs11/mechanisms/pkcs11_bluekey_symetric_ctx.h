// pkcs11_bluekey_symetric_ctx: secret keys held by the card (made for
// CKM_GENERIC_SECRET_KEY_GEN). Generation of a token key makes it inside the
// card, where it stays; a session key has no card record to live under and
// gets its value from the card's random numbers instead, as software keys
// do. The cipher operations run on the card (pkcs11_token_cryption_handler)
// for a descriptor of a block cipher; a descriptor without a block size, as
// CKM_GENERIC_SECRET_KEY_GEN's, refuses them with CKR_MECHANISM_INVALID.
#pragma once

#include <memory>

#include "pkcs11/mechanisms/pkcs11_algo.h"
#include "pkcs11/mechanisms/pkcs11_key_ctx.h"
#include "pkcs11/mechanisms/pkcs11_token_cryption_handler.h"

namespace vt {

class pkcs11_bluekey_symetric_ctx final : public pkcs11_key_ctx {
 public:
  pkcs11_bluekey_symetric_ctx(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                              pkcs11_mechanism_host* host);

  CK_RV encrypt_init() override { return cipher_start(true); }
  CK_RV encrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return step(part, part_len, out, out_len, false);
  }
  CK_RV encrypt_final(CK_BYTE* out, CK_ULONG* out_len) override { return step(nullptr, 0, out, out_len, true); }
  CK_RV encrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return step(data, data_len, out, out_len, true);
  }
  CK_RV decrypt_init() override { return cipher_start(false); }
  CK_RV decrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return step(part, part_len, out, out_len, false);
  }
  CK_RV decrypt_final(CK_BYTE* out, CK_ULONG* out_len) override { return step(nullptr, 0, out, out_len, true); }
  CK_RV decrypt(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len) override {
    return step(data, data_len, out, out_len, true);
  }

  CK_RV generate_key() override;
  // A token key is made inside the card under its secret-key record, which
  // must therefore exist first.
  [[nodiscard]] bool stores_before_generating() const override;
  CK_RV wrap_key(const pkcs11_object& key, CK_BYTE* out, CK_ULONG* out_len) override;
  CK_RV unwrap_key(const CK_BYTE* wrapped, CK_ULONG wrapped_len, pkcs11_object& new_key) override;

 private:
  CK_RV cipher_start(bool encrypting);
  // Update (final false) or final and single-part (final true): the size
  // rules, then the card.
  CK_RV step(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len, bool final_step);

  std::shared_ptr<pkcs11_object> key_;
  pkcs11_mechanism_host* host_;
  pkcs11_token_cryption_handler handler_;
  pkcs11_algo algo_;
};

}  // namespace vt
