// The authorisation check: the one place that decides whether a session may
// touch an existing object for a purpose. Every path that does (operation
// starts, key management, the attribute calls, copy and destroy) asks it
// before anything else is done with the object.
//
// It answers three questions, in this order:
//  1. See: users (access levels 2 and 3) see every object, everyone else
//     only public ones. An object the session may not see answers as an
//     unknown handle does on that path.
//  2. Change: the access rule of the level and the object's kind.
//  3. Use: the object's usage attribute for the purpose.
//
//   use            change                               use (refusal)
//   read           -                                    -
//   modify         may modify, CKA_MODIFIABLE not FALSE -
//                  (CKR_ATTRIBUTE_READ_ONLY)
//   copy, destroy  may modify (CKR_SESSION_READ_ONLY)   -
//   encrypt        -                                    CKA_ENCRYPT (test_flag's error)
//   decrypt        -                                    CKA_DECRYPT (same)
//   sign           -                                    CKA_SIGN (same)
//   verify         -                                    CKA_VERIFY (same)
//   digest_key     -                                    CKA_DERIVE (CKR_KEY_FUNCTION_NOT_PERMITTED)
//   derive         -                                    CKA_DERIVE (CKR_KEY_FUNCTION_NOT_PERMITTED)
//   wrap           -                                    CKA_WRAP (CKR_WRAPPED_KEY_INVALID)
//   wrapped        -                                    CKA_EXTRACTABLE; with CKA_WRAP_WITH_TRUSTED
//                                                       a wrapping key with CKA_TRUSTED
//                                                       (CKR_KEY_NOT_WRAPPABLE)
//   unwrap         -                                    CKA_UNWRAP (CKR_WRAPPED_KEY_INVALID)
#pragma once

#include <p11-kit/pkcs11.h>

#include <memory>

#include "pkcs11/objects/pkcs11_access.h"

namespace vt {

class pkcs11_object;
class pkcs11_object_list;

enum class object_use {
  read,        // C_GetAttributeValue, C_GetObjectSize
  modify,      // C_SetAttributeValue
  copy,        // C_CopyObject, the source
  destroy,     // C_DestroyObject
  encrypt,     // operation starts
  decrypt,
  sign,
  verify,
  digest_key,  // C_DigestKey
  derive,      // C_DeriveKey, the base key
  wrap,        // C_WrapKey, the wrapping key
  wrapped,     // C_WrapKey, the key to wrap
  unwrap,      // C_UnwrapKey, the unwrapping key
};

// Whether a session of `level` sees the object at all (also the rule by
// which searches list objects).
bool may_see(pkcs11_access_level level, const pkcs11_object& object);

// What the path of `use` answers for a handle it does not know.
CK_RV unknown_handle(object_use use);

// CKR_OK when a session of `level` may touch `object` for `use`, else the
// refusal of the table above. `wrapping_key` is the wrapping key when `use`
// is `wrapped` (none counts as untrusted).
CK_RV authorise(pkcs11_access_level level, const pkcs11_object& object, object_use use,
                const pkcs11_object* wrapping_key = nullptr);

// The object with `handle` in `objects` when a session of `level` may touch
// it for `use`; else null, with the refusal in `rv` (an unknown handle and
// an object the session may not see give the same answer).
std::shared_ptr<pkcs11_object> authorised_object(const pkcs11_object_list& objects, CK_OBJECT_HANDLE handle,
                                                 pkcs11_access_level level, object_use use, CK_RV& rv,
                                                 const pkcs11_object* wrapping_key = nullptr);

}  // namespace vt
