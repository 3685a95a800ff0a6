// An RSA private key that arrives as DER bytes (PKCS#1 or PKCS#8, no
// password), as unwrapping yields it, turned into the attributes of a
// private-key object.
#pragma once

#include <span>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object;

// Sets, in order, CKA_MODULUS (b bytes for a b-byte modulus), CKA_PRIME_1,
// CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT (b/2 bytes
// each, leading zeros kept), CKA_PUBLIC_EXPONENT (4 bytes) and
// CKA_PRIVATE_EXPONENT (b bytes). Bytes that are not such a key, or a
// component that does not fit its field, give CKR_DATA_INVALID and leave the
// object unchanged.
CK_RV rsa_private_key_from_der(std::span<const CK_BYTE> der, pkcs11_object& key);

}  // namespace vt
