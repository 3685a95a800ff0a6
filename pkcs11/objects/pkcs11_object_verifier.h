// pkcs11_object_verifier: the template checker of an object's class. It
// decides whether a template may create, copy, generate or unwrap an object
// of the class, and which attributes C_SetAttributeValue may change. Checks
// look only at the template the application passed, never at class defaults.
#pragma once

#include <memory>

#include "pkcs11/objects/pkcs11_access.h"

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object;

class pkcs11_object_verifier {
 public:
  explicit pkcs11_object_verifier(const pkcs11_object& object) : object_(&object) {}
  virtual ~pkcs11_object_verifier() = default;
  pkcs11_object_verifier(const pkcs11_object_verifier&) = delete;
  pkcs11_object_verifier& operator=(const pkcs11_object_verifier&) = delete;

  // Each returns CKR_OK, CKR_TEMPLATE_INCOMPLETE (a required attribute is
  // missing) or CKR_TEMPLATE_INCONSISTENT (a forbidden attribute or value).
  virtual CK_RV check_create(const CK_ATTRIBUTE* entries, CK_ULONG n) const = 0;
  // Run on the source object's checker; the rules compare with the source.
  virtual CK_RV check_copy(const CK_ATTRIBUTE* entries, CK_ULONG n) const = 0;
  virtual CK_RV check_generate(const CK_ATTRIBUTE* entries, CK_ULONG n) const = 0;
  virtual CK_RV check_unwrap(const CK_ATTRIBUTE* entries, CK_ULONG n) const = 0;
  // Attribute types C_SetAttributeValue may change for this class.
  [[nodiscard]] virtual bool is_modifiable(CK_ATTRIBUTE_TYPE type) const = 0;

  [[nodiscard]] bool may_modify(pkcs11_access_level level) const;
  [[nodiscard]] bool is_sensitive() const;
  // CKR_INFORMATION_SENSITIVE when the object is sensitive and the template
  // names a sensitive type; else CKR_OK.
  [[nodiscard]] CK_RV refuse_sensitive_types(const CK_ATTRIBUTE* entries, CK_ULONG n) const;
  // Every entry is modifiable for the class and its value is allowed against
  // the object's current values and the caller's level.
  [[nodiscard]] bool all_modifiable(pkcs11_access_level level, const CK_ATTRIBUTE* entries, CK_ULONG n) const;

 protected:
  [[nodiscard]] const pkcs11_object& object() const { return *object_; }

 private:
  const pkcs11_object* object_;
};

// The checker for a class, or null for a class without one.
std::unique_ptr<pkcs11_object_verifier> make_object_verifier(CK_OBJECT_CLASS object_class,
                                                             const pkcs11_object& object);

}  // namespace vt
