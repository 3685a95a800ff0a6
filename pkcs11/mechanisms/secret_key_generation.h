// The value of a secret key generated in software: random bytes from the
// token's card, set as the new object's CKA_VALUE.
#pragma once

#include <optional>
#include <span>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object;
class pkcs11_mechanism_host;

struct secret_key_lengths {
  // Used when the object has no CKA_VALUE_LEN; none: the read error is returned.
  std::optional<CK_ULONG> default_length;
  // Accepted lengths in bytes; an empty list accepts 1 to 256.
  std::span<const CK_ULONG> accepted{};
};

// Length from the object's CKA_VALUE_LEN (or the default); a length outside
// `accepted` (one the key type cannot have) gives CKR_ATTRIBUTE_VALUE_INVALID,
// one of 0 or above 256 CKR_KEY_SIZE_RANGE; the card's error is returned as
// it is.
CK_RV generate_secret_value(pkcs11_object& key, pkcs11_mechanism_host& host, const secret_key_lengths& lengths);

}  // namespace vt
