// What the object layer asks of the token: fill a token object with the
// parts kept only on the card (a data object's or certificate's value, a
// key's public values and certificate fields). The token implements it.
#pragma once

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object;

class pkcs11_object_completer {
 public:
  virtual ~pkcs11_object_completer() = default;
  // Called for token objects only; does nothing when the object is complete.
  virtual CK_RV complete_object(pkcs11_object& object) = 0;
};

}  // namespace vt
