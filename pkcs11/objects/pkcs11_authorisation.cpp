/*
 * Decides whether a session may use an existing object for a purpose, testing visibility first,
 * then the right to change it, then the usage attribute for that purpose. authorised_object adds
 * the handle lookup, so an unknown handle and an object the session cannot see produce the same
 * code. The wrapped-key check also needs the wrapping key.
 */
#include "pkcs11/objects/pkcs11_authorisation.h"

#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_list.h"

namespace vt {

namespace {

// A usage attribute that nothing tested before the check existed: absent
// counts as FALSE.
CK_RV permitted(const pkcs11_object& object, CK_ATTRIBUTE_TYPE usage) {
  // Only is_true is consulted, so an absent attribute and an explicit FALSE both give
  // CKR_KEY_FUNCTION_NOT_PERMITTED.
  return object.is_true(usage) ? CKR_OK : CKR_KEY_FUNCTION_NOT_PERMITTED;
}

CK_RV wrappable(const pkcs11_object& key, const pkcs11_object* wrapping_key) {
  // Any failure of the CKA_EXTRACTABLE test, whatever its own error code, becomes
  // CKR_KEY_NOT_WRAPPABLE.
  if (key.test_flag(CKA_EXTRACTABLE, CK_TRUE) != CKR_OK) return CKR_KEY_NOT_WRAPPABLE;
  // A key that needs a trusted wrapper fails when no wrapping key is given or when the wrapping
  // key lacks a true CKA_TRUSTED.
  if (key.is_true(CKA_WRAP_WITH_TRUSTED) && (wrapping_key == nullptr || !wrapping_key->is_true(CKA_TRUSTED)))
    return CKR_KEY_NOT_WRAPPABLE;
  return CKR_OK;
}

}  // namespace

bool may_see(pkcs11_access_level level, const pkcs11_object& object) { return object.may_read(level); }

CK_RV unknown_handle(object_use use) {
  return use == object_use::wrap ? CKR_WRAPPING_KEY_HANDLE_INVALID : CKR_OBJECT_HANDLE_INVALID;
}

CK_RV authorise(pkcs11_access_level level, const pkcs11_object& object, object_use use,
                const pkcs11_object* wrapping_key) {
  // The see check comes first, so an object the session cannot see never reveals which of the
  // later rules it would fail.
  if (!may_see(level, object)) return unknown_handle(use);
  switch (use) {
    case object_use::read: return CKR_OK;
    case object_use::modify:
      // Both the access rule and CKA_MODIFIABLE must allow the change, and either refusal gives
      // CKR_ATTRIBUTE_READ_ONLY.
      if (!object.may_modify(level) || object.flag(CKA_MODIFIABLE) == false) return CKR_ATTRIBUTE_READ_ONLY;
      return CKR_OK;
    case object_use::copy:
    case object_use::destroy: return object.may_modify(level) ? CKR_OK : CKR_SESSION_READ_ONLY;
    // For these four uses test_flag's own error is passed on unchanged.
    case object_use::encrypt: return object.test_flag(CKA_ENCRYPT, CK_TRUE);
    case object_use::decrypt: return object.test_flag(CKA_DECRYPT, CK_TRUE);
    case object_use::sign: return object.test_flag(CKA_SIGN, CK_TRUE);
    case object_use::verify: return object.test_flag(CKA_VERIFY, CK_TRUE);
    case object_use::digest_key:
    // digest_key shares the CKA_DERIVE test with derive.
    case object_use::derive: return permitted(object, CKA_DERIVE);
    case object_use::wrap:
      // Any test_flag failure on the wrapping key, and on the unwrapping key below, becomes
      // CKR_WRAPPED_KEY_INVALID.
      return object.test_flag(CKA_WRAP, CK_TRUE) == CKR_OK ? CKR_OK : CKR_WRAPPED_KEY_INVALID;
    case object_use::wrapped: return wrappable(object, wrapping_key);
    case object_use::unwrap:
      return object.test_flag(CKA_UNWRAP, CK_TRUE) == CKR_OK ? CKR_OK : CKR_WRAPPED_KEY_INVALID;
  }
  // Reached only for a use value outside the enumerators.
  return CKR_GENERAL_ERROR;
}

std::shared_ptr<pkcs11_object> authorised_object(const pkcs11_object_list& objects, CK_OBJECT_HANDLE handle,
                                                 pkcs11_access_level level, object_use use, CK_RV& rv,
                                                 const pkcs11_object* wrapping_key) {
  std::shared_ptr<pkcs11_object> object = objects.find_by_handle(handle);
  // The object is reset on any refusal, so the caller gets null with rv set both for a missing
  // handle and for a refused object.
  rv = object ? authorise(level, *object, use, wrapping_key) : unknown_handle(use);
  if (rv != CKR_OK) object.reset();
  return object;
}

}  // namespace vt
