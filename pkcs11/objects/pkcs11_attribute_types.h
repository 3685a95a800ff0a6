// Facts about attribute types that the object layer needs in several places.
#pragma once

#include <p11-kit/pkcs11.h>

namespace vt {

// Integer attributes are stored as one CK_ULONG (the width callers pass
// through the interface on this platform), whatever length was given.
bool is_ulong_attribute(CK_ATTRIBUTE_TYPE type);

// Values a sensitive object never reveals.
bool is_sensitive_attribute(CK_ATTRIBUTE_TYPE type);

// A template entry read as a boolean: true when it holds a non-zero first byte.
bool template_entry_true(const CK_ATTRIBUTE& entry);

}  // namespace vt
