// Template checker of CKO_PRIVATE_KEY objects.
#pragma once

#include "pkcs11/objects/pkcs11_object_verifier.h"

namespace vt {

// The using-declaration takes over the shared checker's constructor, so this class is built from
// an object and a class rule table supplied by the caller.
class pkcs11_object_verifier_private_key final : public pkcs11_object_verifier {
 public:
  using pkcs11_object_verifier::pkcs11_object_verifier;

  CK_RV check_create(const CK_ATTRIBUTE* entries, CK_ULONG n) const override;
  CK_RV check_copy(const CK_ATTRIBUTE* entries, CK_ULONG n) const override;
  CK_RV check_generate(const CK_ATTRIBUTE* entries, CK_ULONG n) const override;
  CK_RV check_unwrap(const CK_ATTRIBUTE* entries, CK_ULONG n) const override;
  [[nodiscard]] bool is_modifiable(CK_ATTRIBUTE_TYPE type) const override;
};

}  // namespace vt
