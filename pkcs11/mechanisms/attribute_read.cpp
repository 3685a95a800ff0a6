/*
 * Looks up an attribute record on a key object and either copies its bytes into a fixed-size
 * caller buffer or reads it as an integer. A missing attribute or a value longer than the buffer
 * becomes a PKCS #11 return code.
 */
#include <algorithm>

#include "pkcs11/mechanisms/attribute_read.h"

#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

CK_RV read_attribute(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, std::span<CK_BYTE> buffer,
                     CK_ULONG& length) {
  const auto* record = object.find_attribute(type);
  if (record == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  // The size check comes before the copy, so a failure leaves both `buffer` and `length`
  // untouched. For example, a 20-byte value offered a 16-byte span stops here.
  if (record->length() > buffer.size()) return CKR_BUFFER_TOO_SMALL;
  std::ranges::copy(record->bytes(), buffer.begin());
  length = record->length();
  return CKR_OK;
}

CK_RV read_ulong(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, CK_ULONG& number) {
  const auto* record = object.find_attribute(type);
  if (record == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  number = record->as_ulong();
  return CKR_OK;
}

}  // namespace vt
