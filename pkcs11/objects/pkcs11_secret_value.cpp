/*
 * Checks a secret key's value length against its key type and, when present, against
 * CKA_VALUE_LEN. An object with no CKA_VALUE counts as length zero, which no case of the switch
 * accepts.
 */
#include "pkcs11/objects/pkcs11_secret_value.h"

#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

bool secret_value_length_fits(CK_KEY_TYPE type, std::size_t length) {
  switch (type) {
    case CKK_AES: return length == 16 || length == 24 || length == 32;
    case CKK_DES: return length == 8;
    case CKK_DES2: return length == 16;
    case CKK_DES3: return length == 16 || length == 24;
    default: return length > 0;
  }
}

bool secret_value_fits(const pkcs11_object& key) {
  const pkcs11_attribute* value = key.find_attribute(CKA_VALUE);
  const std::size_t length = value != nullptr ? value->length() : 0;
  const pkcs11_attribute* type = key.find_attribute(CKA_KEY_TYPE);
  if (!secret_value_length_fits(type != nullptr ? type->as_ulong() : CKK_GENERIC_SECRET, length)) return false;
  const pkcs11_attribute* value_len = key.find_attribute(CKA_VALUE_LEN);
  // The declared length must match exactly: 32 value bytes with CKA_VALUE_LEN 16 fails.
  return value_len == nullptr || value_len->as_ulong() == length;
}

}  // namespace vt
