// Building objects from application templates.
#pragma once

#include <memory>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object;

// A new object from a template: its class is the first CKA_CLASS entry (one
// CK_ULONG wide), its checker that of the class, then every entry is set in
// order (a later entry of a type replaces an earlier one) and the class
// defaults fill what is missing. Null when the class is missing, not one of
// data, certificate, public, private or secret key, or contradicted by a
// later CKA_CLASS entry.
std::unique_ptr<pkcs11_object> build_object(CK_SESSION_HANDLE creator, const CK_ATTRIBUTE* entries, CK_ULONG n);

// The same with the class given by the caller (key generation, objects made
// from card records); a CKA_CLASS entry of another value makes it fail.
std::unique_ptr<pkcs11_object> build_object(CK_SESSION_HANDLE creator, CK_OBJECT_CLASS object_class,
                                            const CK_ATTRIBUTE* entries, CK_ULONG n);

// The look-up object a template check reads: the template's entries only,
// no class, checker or defaults. Takes a handle like every object. Null for a
// null template with entries.
std::unique_ptr<pkcs11_object> build_template_object(const CK_ATTRIBUTE* entries, CK_ULONG n);

}  // namespace vt
