// What both halves of a new key pair must agree on before the card makes
// it: their container name, CKA_ID and key spec, and the container itself.
#pragma once

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_card_keys;
class pkcs11_object;
struct card_key_place;

// In order:
//  1. CKA_CONTAINER_NAME: one half's name is copied to the other; without
//     any, both get "cont_" and 20 random hexadecimal digits;
//  2. CKA_ID: copied the same way; without any, both get the same 32 random
//     hexadecimal digits; two different IDs give CKR_TEMPLATE_INCONSISTENT;
//  3. CKA_KEY_SPEC: copied the same way; without any, both get 2;
//  4. the container of that name is found or created (its error returned);
//     `created` tells which. A place of a container found that holds a key
//     already (a pair, or a public key alone) gives CKR_TEMPLATE_INCONSISTENT:
//     a new pair never replaces one.
CK_RV harmonise_key_pair(pkcs11_object& public_key, pkcs11_object& private_key, pkcs11_card_keys& card,
                         card_key_place& place, bool& created);

}  // namespace vt
