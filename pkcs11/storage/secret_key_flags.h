// Which attribute each flag bit of a secret key's record stands for.
#pragma once

#include <array>

#include "pkcs11/storage/record_flags.h"
#include "pkcs11/storage/secret_key_record.h"

#include <p11-kit/pkcs11.h>

namespace vt {

// Maps each of the sixteen used flag bits of a secret key record to its attribute, for flags_of
// and apply_flags. The last two entries are inverted: a set bit means FALSE. A clear word
// therefore reads as CKA_SENSITIVE and CKA_WRAP_WITH_TRUSTED both TRUE, and a flags_of word keeps
// those bits clear for a sensitive key that wraps only with trusted keys.
inline constexpr std::array<record_flag, 16> SECRET_KEY_FLAGS{{
    {CKA_PRIVATE, SECRET_FLAG_PRIVATE},
    {CKA_MODIFIABLE, SECRET_FLAG_MODIFIABLE},
    {CKA_DERIVE, SECRET_FLAG_DERIVE},
    {CKA_LOCAL, SECRET_FLAG_LOCAL},
    {CKA_ENCRYPT, SECRET_FLAG_ENCRYPT},
    {CKA_DECRYPT, SECRET_FLAG_DECRYPT},
    {CKA_SIGN, SECRET_FLAG_SIGN},
    {CKA_VERIFY, SECRET_FLAG_VERIFY},
    {CKA_WRAP, SECRET_FLAG_WRAP},
    {CKA_UNWRAP, SECRET_FLAG_UNWRAP},
    {CKA_EXTRACTABLE, SECRET_FLAG_EXTRACTABLE},
    {CKA_ALWAYS_SENSITIVE, SECRET_FLAG_ALWAYS_SENSITIVE},
    {CKA_NEVER_EXTRACTABLE, SECRET_FLAG_NEVER_EXTRACTABLE},
    {CKA_TRUSTED, SECRET_FLAG_TRUSTED},
    {CKA_SENSITIVE, SECRET_FLAG_NOT_SENSITIVE, false},
    {CKA_WRAP_WITH_TRUSTED, SECRET_FLAG_WRAP_WITHOUT_TRUST, false},
}};

}  // namespace vt
