// What the mechanism layer asks of the token it works for: whether the card
// runs in FIPS mode (the factory refuses the non-approved mechanisms then),
// random bytes from the card for software secret keys, and its card keys for
// the card-backed contexts. The token implements it; tests give a stand-in.
#pragma once

#include <span>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_card_keys;

class pkcs11_mechanism_host {
 public:
  virtual ~pkcs11_mechanism_host() = default;

  // The card's FIPS-mode flag. A failure means the mode is unknown, and the
  // caller treats it as on.
  virtual CK_RV read_fips_mode(bool& on) = 0;
  // Fills `out` from the card's random generator.
  virtual CK_RV generate_random(std::span<CK_BYTE> out) = 0;
  // The token's card keys; null where there are none (a stand-in without a
  // card), and then the card-backed contexts are not made.
  virtual pkcs11_card_keys* card_keys() { return nullptr; }
};

}  // namespace vt
