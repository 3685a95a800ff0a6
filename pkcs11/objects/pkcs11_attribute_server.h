// The attribute-level Cryptoki calls over one object, once the caller has
// found the session, its token and the object.
#pragma once

#include "pkcs11/objects/pkcs11_access.h"

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object;
class pkcs11_object_completer;

// Each runs once the authorisation check (pkcs11_authorisation.h) has let
// the caller's session touch the object for the purpose.

// C_GetAttributeValue. A token object is first completed from the card
// through `completer` (when given); the outcome of that does not change the
// result.
CK_RV get_attribute_value(pkcs11_object& object, pkcs11_object_completer* completer, CK_ATTRIBUTE* entries,
                          CK_ULONG n);

// C_SetAttributeValue up to the change in memory: the class's modifiable
// types and value rules (`level` decides who may set CKA_TRUSTED), then the
// sensitivity rule; any refusal changes nothing. A token object is then
// completed from the card through `completer` (when given), so that writing
// it back cannot lose what was only on the card; a failed completion is the
// result and nothing is changed. On CKR_OK every entry has been set and the
// caller writes a token object back to the card, whose result is the call's.
CK_RV set_attribute_value(pkcs11_object& object, pkcs11_access_level level, const CK_ATTRIBUTE* entries,
                          CK_ULONG n, pkcs11_object_completer* completer = nullptr);

// C_GetObjectSize: the records' value lengths plus 8 each.
CK_RV get_object_size(const pkcs11_object& object, CK_ULONG* size);

}  // namespace vt
