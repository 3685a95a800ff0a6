// The module's one mechanism table: every mechanism it offers, in the order
// C_GetMechanismList reports them, with what C_GetMechanismInfo says of it
// (key sizes, flags) and what serves it (the operation context class and the
// conditions it is made under). The mechanism list, the info query and the
// context factory all read it, so a mechanism is one row here and a context
// class; a mechanism serves exactly the functions its flags claim.
#pragma once

#include <memory>
#include <optional>
#include <span>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_key_ctx;
class pkcs11_mechanism_host;
class pkcs11_object;

// What a mechanism is asked to do; each use has its CKF_ flag.
enum class mechanism_use : unsigned char {
  encrypt, decrypt, digest, sign, verify, generate, generate_pair, wrap, unwrap, derive
};
CK_FLAGS flag_of(mechanism_use use);

using context_maker = std::unique_ptr<pkcs11_key_ctx> (*)(const CK_MECHANISM&, std::shared_ptr<pkcs11_object>,
                                                         pkcs11_mechanism_host&);

struct mechanism_row {
  CK_MECHANISM_TYPE type;
  CK_ULONG min_key_size;  // bits, except bytes for AES and the generic secret
  CK_ULONG max_key_size;
  CK_FLAGS flags;
  context_maker make;
  bool card_backed;                        // needs the token's card keys
  bool fips_refused;                       // not approved: refused while the card is in FIPS mode
  bool session_keys_only;                  // refused for token keys
  std::optional<CK_KEY_TYPE> key_type;     // the keys it takes; recorded on a key without a type
  std::optional<CK_KEY_TYPE> also_takes;   // a second key type it takes (CKK_DES2 for triple DES)
};

// Every row, in list order.
std::span<const mechanism_row> mechanism_rows();
// The row of a mechanism; null for one the module does not offer.
const mechanism_row* find_mechanism(CK_MECHANISM_TYPE type);

}  // namespace vt
