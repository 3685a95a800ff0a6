// pkcs11_object_verifier: the template checker of an object's class. It
// decides whether a template may create, copy, generate or unwrap an object
// of the class, and which attributes C_SetAttributeValue may change. Checks
// look only at the template the application passed, never at class defaults.
// The checks are the same for every class; the class's rule tables
// (pkcs11_class_rules) say what they test.
#pragma once

#include <memory>
#include <span>

#include <p11-kit/pkcs11.h>

#include "pkcs11/objects/pkcs11_access.h"
#include "pkcs11/objects/pkcs11_template_rules.h"

namespace vt {

class pkcs11_object;

// What a class's checker tests: the rules of each purpose and the attribute
// types C_SetAttributeValue may change.
struct pkcs11_class_rules {
  template_rules::rule_set create;
  template_rules::rule_set copy;  // compared with the source object
  template_rules::rule_set generate;
  template_rules::rule_set unwrap;
  template_rules::rule_set derive;  // empty: the class is never derived
  std::span<const CK_ATTRIBUTE_TYPE> modifiable;
};

class pkcs11_object_verifier {
 public:
  pkcs11_object_verifier(const pkcs11_object& object, const pkcs11_class_rules& rules)
      : object_(&object), rules_(&rules) {}
  virtual ~pkcs11_object_verifier() = default;
  pkcs11_object_verifier(const pkcs11_object_verifier&) = delete;
  pkcs11_object_verifier& operator=(const pkcs11_object_verifier&) = delete;

  // Each returns CKR_OK, CKR_TEMPLATE_INCOMPLETE (a required attribute is
  // missing) or CKR_TEMPLATE_INCONSISTENT (a forbidden attribute or value).
  [[nodiscard]] CK_RV check_create(const CK_ATTRIBUTE* entries, CK_ULONG n) const;
  // Run on the source object's checker; the rules compare with the source.
  [[nodiscard]] CK_RV check_copy(const CK_ATTRIBUTE* entries, CK_ULONG n) const;
  [[nodiscard]] CK_RV check_generate(const CK_ATTRIBUTE* entries, CK_ULONG n) const;
  [[nodiscard]] CK_RV check_unwrap(const CK_ATTRIBUTE* entries, CK_ULONG n) const;
  [[nodiscard]] CK_RV check_derive(const CK_ATTRIBUTE* entries, CK_ULONG n) const;
  // Attribute types C_SetAttributeValue may change for this class.
  [[nodiscard]] bool is_modifiable(CK_ATTRIBUTE_TYPE type) const;

  [[nodiscard]] bool may_modify(pkcs11_access_level level) const;
  [[nodiscard]] bool is_sensitive() const;
  // CKR_INFORMATION_SENSITIVE when the object is sensitive and the template
  // names a sensitive type; else CKR_OK.
  [[nodiscard]] CK_RV refuse_sensitive_types(const CK_ATTRIBUTE* entries, CK_ULONG n) const;
  // Every entry is modifiable for the class and its value is allowed against
  // the object's current values and the caller's level.
  [[nodiscard]] bool all_modifiable(pkcs11_access_level level, const CK_ATTRIBUTE* entries, CK_ULONG n) const;

 private:
  const pkcs11_object* object_;
  const pkcs11_class_rules* rules_;
};

// The checkers of the five classes: each is the shared checker over its
// class's tables (pkcs11_object_verifier_<class>.cpp).
#define VT_DECLARE_OBJECT_VERIFIER(name)                   \
  class name final : public pkcs11_object_verifier {       \
   public:                                                 \
    explicit name(const pkcs11_object& object);            \
  }
VT_DECLARE_OBJECT_VERIFIER(pkcs11_object_verifier_data);
VT_DECLARE_OBJECT_VERIFIER(pkcs11_object_verifier_cert);
VT_DECLARE_OBJECT_VERIFIER(pkcs11_object_verifier_public_key);
VT_DECLARE_OBJECT_VERIFIER(pkcs11_object_verifier_private_key);
VT_DECLARE_OBJECT_VERIFIER(pkcs11_object_verifier_secret_key);
#undef VT_DECLARE_OBJECT_VERIFIER

// The checker for a class, or null for a class without one.
std::unique_ptr<pkcs11_object_verifier> make_object_verifier(CK_OBJECT_CLASS object_class,
                                                             const pkcs11_object& object);

}  // namespace vt
