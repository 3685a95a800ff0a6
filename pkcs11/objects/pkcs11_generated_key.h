// The key object C_GenerateKey and each half of C_GenerateKeyPair start from.
#pragma once

#include <memory>

#include "pkcs11/objects/pkcs11_access.h"

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object;

// Builds the object of `object_class` from the application's template with
// the class defaults, adjusts it for the generation mechanism, checks the
// template with the class's generate rules and marks the key as made on the
// token (CKA_LOCAL; for private and secret keys CKA_ALWAYS_SENSITIVE as
// CKA_SENSITIVE and CKA_NEVER_EXTRACTABLE as not CKA_EXTRACTABLE). Results:
// CKR_OK with *out set; CKR_TEMPLATE_INCOMPLETE when no object can be built;
// CKR_TEMPLATE_INCONSISTENT when a CKA_CLASS entry names another class;
// CKR_SESSION_READ_ONLY when the level may not create it; the check's failure.
CK_RV build_generated_key(CK_SESSION_HANDLE creator, pkcs11_access_level level, CK_OBJECT_CLASS object_class,
                          CK_MECHANISM_TYPE mechanism, const CK_ATTRIBUTE* entries, CK_ULONG n,
                          std::unique_ptr<pkcs11_object>& out);

}  // namespace vt
