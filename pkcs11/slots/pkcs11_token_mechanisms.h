// pkcs11_token_mechanisms: a token's share of the mechanism layer: its
// mechanism table (C_GetMechanismList, C_GetMechanismInfo), and what the
// operation contexts ask of the token: the card's FIPS mode (data item
// 0x0104, read once per card connection), the card's random numbers and the
// token's card keys.
#pragma once

#include <optional>
#include <span>

#include <p11-kit/pkcs11.h>

#include "pkcs11/mechanisms/pkcs11_mechanism_host.h"
#include "pkcs11/mechanisms/pkcs11_mechanism_mgr.h"
#include "pkcs11/slots/pkcs11_token_card_keys.h"

namespace vt {

class pkcs11_token;

class pkcs11_token_mechanisms final : public pkcs11_mechanism_host {
 public:
  // Fills the table.
  explicit pkcs11_token_mechanisms(pkcs11_token& token);
  pkcs11_token_mechanisms(const pkcs11_token_mechanisms&) = delete;
  pkcs11_token_mechanisms& operator=(const pkcs11_token_mechanisms&) = delete;

  [[nodiscard]] const pkcs11_mechanism_mgr& table() const { return table_; }

  // The token calls this whenever its card connection is made or dropped:
  // the FIPS mode is read again on the next use.
  void forget_card() { fips_.reset(); }

  CK_RV read_fips_mode(bool& on) override;
  CK_RV generate_random(std::span<CK_BYTE> out) override;
  pkcs11_card_keys* card_keys() override { return &card_keys_; }

 private:
  pkcs11_token& token_;
  pkcs11_mechanism_mgr table_;
  pkcs11_token_card_keys card_keys_;
  std::optional<bool> fips_;  // the mode read on this connection
};

}  // namespace vt
