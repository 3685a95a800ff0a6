// The lengths a secret key's value may have, checked wherever a value is
// born (creation, copy, unwrapping, generation, derivation) so that no key
// of an impossible size, or an empty one, ever exists.
#pragma once

#include <cstddef>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object;

// AES 16, 24 or 32 bytes; DES 8; double DES 16; triple DES 16 or 24 (two or
// three keys); any other type at least one byte.
bool secret_value_length_fits(CK_KEY_TYPE type, std::size_t length);

// A secret key object's CKA_VALUE against its CKA_KEY_TYPE (a key without
// one counts as a generic secret) and, when it has one, its CKA_VALUE_LEN.
bool secret_value_fits(const pkcs11_object& key);

}  // namespace vt
