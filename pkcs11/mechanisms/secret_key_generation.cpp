/*
 * Fills a secret key object's CKA_VALUE with random bytes from the card. The length comes from the
 * object's CKA_VALUE_LEN or, failing that, from the caller's default, and it must be on the key
 * type's accepted list and within 1 to 256.
 */
#include <algorithm>

#include "pkcs11/mechanisms/secret_key_generation.h"

#include "pkcs11/mechanisms/attribute_read.h"
#include "pkcs11/mechanisms/key_buffer.h"
#include "pkcs11/mechanisms/pkcs11_mechanism_host.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

CK_RV generate_secret_value(pkcs11_object& key, pkcs11_mechanism_host& host, const secret_key_lengths& lengths) {
  constexpr CK_ULONG max_length = 256;
  CK_ULONG length = 0;
  if (CK_RV rv = read_ulong(key, CKA_VALUE_LEN, length); rv != CKR_OK) {
    if (!lengths.default_length) return rv;
    length = *lengths.default_length;
  }
  // The list check runs before the range check, so a length of 0 that is missing from a non-empty
  // list gives CKR_ATTRIBUTE_VALUE_INVALID, not CKR_KEY_SIZE_RANGE.
  if (!lengths.accepted.empty() && std::ranges::find(lengths.accepted, length) == lengths.accepted.end())
    return CKR_ATTRIBUTE_VALUE_INVALID;
  if (length == 0 || length > max_length) return CKR_KEY_SIZE_RANGE;

  // Only the first length bytes of the buffer's room are filled by the card and copied into
  // CKA_VALUE, e.g. 32 of the 256 for a 32-byte key.
  key_buffer<max_length> secret;
  if (CK_RV rv = host.generate_random(secret.room().first(length)); rv != CKR_OK) return rv;
  key.set_attribute(CKA_VALUE, secret.data(), length);
  return CKR_OK;
}

}  // namespace vt
