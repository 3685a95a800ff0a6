// Reading key attributes the way the contexts do: into a buffer of a fixed
// size, with the object layer's errors (CKR_ATTRIBUTE_TYPE_INVALID when the
// attribute is absent, CKR_BUFFER_TOO_SMALL when it is longer than the buffer).
#pragma once

#include <span>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object;

// Copies the value into `buffer` and stores its length in `length`.
CK_RV read_attribute(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, std::span<CK_BYTE> buffer,
                     CK_ULONG& length);

// An integer attribute (CK_ULONG wide).
CK_RV read_ulong(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, CK_ULONG& number);

}  // namespace vt
