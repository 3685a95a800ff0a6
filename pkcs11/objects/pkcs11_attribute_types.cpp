/*
 * Classifies attribute types by switch: which are stored as integers, which hold secret key
 * components, and how a template entry reads as a boolean.
 */
#include "pkcs11/objects/pkcs11_attribute_types.h"

#include "pkcs11/common/pkcs11_vendor.h"

namespace vt {

// Any type not listed, such as CKA_LABEL, is stored at the length it was given.
bool is_ulong_attribute(CK_ATTRIBUTE_TYPE type) {
  switch (type) {
    case CKA_CLASS:
    case CKA_CERTIFICATE_TYPE:
    case CKA_CERTIFICATE_CATEGORY:
    case CKA_JAVA_MIDP_SECURITY_DOMAIN:
    case CKA_KEY_TYPE:
    case CKA_MODULUS_BITS:
    case CKA_PRIME_BITS:
    case CKA_SUB_PRIME_BITS:
    case CKA_VALUE_BITS:
    case CKA_VALUE_LEN:
    case CKA_KEY_GEN_MECHANISM:
    case CKA_MECHANISM_TYPE:
    case CKA_KEY_SPEC:
    // The record indexes are integers too; the stores read them back as such.
    case CKA_DATA_SLOT:
    case CKA_SECRET_SLOT:
      return true;
    default:
      return false;
  }
}

// CKA_VALUE and the RSA private components are sensitive; CKA_MODULUS and CKA_PUBLIC_EXPONENT are
// not listed, so they are not.
bool is_sensitive_attribute(CK_ATTRIBUTE_TYPE type) {
  switch (type) {
    case CKA_VALUE:
    case CKA_PRIVATE_EXPONENT:
    case CKA_PRIME_1:
    case CKA_PRIME_2:
    case CKA_EXPONENT_1:
    case CKA_EXPONENT_2:
    case CKA_COEFFICIENT:
      return true;
    default:
      return false;
  }
}

// A null pointer or a zero length reads as false, and only the first byte counts, e.g. the bytes
// {0, 1} read false.
bool template_entry_true(const CK_ATTRIBUTE& entry) {
  return entry.pValue != nullptr && entry.ulValueLen > 0 &&
         *static_cast<const CK_BYTE*>(entry.pValue) != 0;
}

}  // namespace vt
