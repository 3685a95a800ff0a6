// Which attribute each flag bit of a container key's or certificate's
// metadata stands for.
#pragma once

#include <array>

#include "pkcs11/storage/cert_info.h"
#include "pkcs11/storage/key_info.h"
#include "pkcs11/storage/record_flags.h"

#include <p11-kit/pkcs11.h>

namespace vt {

// Bit 1 of a public key's word is not an attribute: it is always written as 1.
// A key the card made is local; the bits say which ones were brought in.
inline constexpr std::array<record_flag, 9> PUBLIC_KEY_FLAGS{{
    {CKA_PRIVATE, PUB_FLAG_PRIVATE},
    {CKA_DERIVE, PUB_FLAG_DERIVE},
    {CKA_ENCRYPT, PUB_FLAG_ENCRYPT},
    {CKA_VERIFY, PUB_FLAG_VERIFY},
    {CKA_VERIFY_RECOVER, PUB_FLAG_VERIFY_RECOVER},
    {CKA_WRAP, PUB_FLAG_WRAP},
    {CKA_TRUSTED, PUB_FLAG_TRUSTED},
    {CKA_MODIFIABLE, PUB_FLAG_NOT_MODIFIABLE, false},
    {CKA_LOCAL, PUB_FLAG_NOT_LOCAL, false},
}};

inline constexpr std::array<record_flag, 14> PRIVATE_KEY_FLAGS{{
    {CKA_PRIVATE, PRI_FLAG_PRIVATE},
    {CKA_MODIFIABLE, PRI_FLAG_MODIFIABLE},
    {CKA_DERIVE, PRI_FLAG_DERIVE},
    {CKA_SENSITIVE, PRI_FLAG_SENSITIVE},
    {CKA_DECRYPT, PRI_FLAG_DECRYPT},
    {CKA_SIGN, PRI_FLAG_SIGN},
    {CKA_SIGN_RECOVER, PRI_FLAG_SIGN_RECOVER},
    {CKA_UNWRAP, PRI_FLAG_UNWRAP},
    {CKA_EXTRACTABLE, PRI_FLAG_EXTRACTABLE},
    {CKA_ALWAYS_SENSITIVE, PRI_FLAG_ALWAYS_SENSITIVE},
    {CKA_NEVER_EXTRACTABLE, PRI_FLAG_NEVER_EXTRACTABLE},
    {CKA_WRAP_WITH_TRUSTED, PRI_FLAG_WRAP_WITH_TRUSTED},
    {CKA_ALWAYS_AUTHENTICATE, PRI_FLAG_ALWAYS_AUTHENTICATE},
    {CKA_LOCAL, PRI_FLAG_NOT_LOCAL, false},
}};

inline constexpr std::array<record_flag, 3> CERTIFICATE_FLAGS{{
    {CKA_PRIVATE, CERT_FLAG_PRIVATE},
    {CKA_MODIFIABLE, CERT_FLAG_MODIFIABLE},
    {CKA_TRUSTED, CERT_FLAG_TRUSTED},
}};

}  // namespace vt
