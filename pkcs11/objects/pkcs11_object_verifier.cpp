/*
 * Implements the shared template checker. Each check_* method hands the application's template to
 * template_rules::check with the matching rule set from the class's table. Only check_copy also
 * passes the checked object as the copy's source. Modification checks combine the class's
 * modifiable list with the object's current flags and the caller's level. make_object_verifier
 * picks the class's checker, which keeps pointers to the object and its table.
 */
#include <algorithm>
#include <memory>

#include "pkcs11/objects/pkcs11_object_verifier.h"

#include "pkcs11/objects/pkcs11_attribute_types.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

CK_RV pkcs11_object_verifier::check_create(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return template_rules::check(entries, n, rules_->create);
}

CK_RV pkcs11_object_verifier::check_copy(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  // The checked object is the source, so unchanged and stays_* rules compare against its values;
  // the other purposes pass no source.
  return template_rules::check(entries, n, rules_->copy, object_);
}

CK_RV pkcs11_object_verifier::check_generate(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return template_rules::check(entries, n, rules_->generate);
}

CK_RV pkcs11_object_verifier::check_unwrap(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return template_rules::check(entries, n, rules_->unwrap);
}

CK_RV pkcs11_object_verifier::check_derive(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return template_rules::check(entries, n, rules_->derive);
}

bool pkcs11_object_verifier::is_modifiable(CK_ATTRIBUTE_TYPE type) const {
  // A linear scan of the class's list; a type that is not listed is never modifiable.
  return std::ranges::find(rules_->modifiable, type) != rules_->modifiable.end();
}

bool pkcs11_object_verifier::may_modify(pkcs11_access_level level) const { return object_->may_modify(level); }

bool pkcs11_object_verifier::is_sensitive() const { return object_->is_sensitive(); }

CK_RV pkcs11_object_verifier::refuse_sensitive_types(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  // A non-sensitive object refuses nothing, and a null template counts as naming no type.
  if (!is_sensitive() || entries == nullptr) return CKR_OK;
  for (CK_ULONG i = 0; i < n; ++i)
    if (is_sensitive_attribute(entries[i].type)) return CKR_INFORMATION_SENSITIVE;
  return CKR_OK;
}

bool pkcs11_object_verifier::all_modifiable(pkcs11_access_level level, const CK_ATTRIBUTE* entries,
                                            CK_ULONG n) const {
  // A null template is accepted only when it claims zero entries.
  if (entries == nullptr) return n == 0;
  for (CK_ULONG i = 0; i < n; ++i) {
    const CK_ATTRIBUTE& entry = entries[i];
    if (!is_modifiable(entry.type)) return false;
    switch (entry.type) {
      case CKA_NEVER_EXTRACTABLE:
      case CKA_ALWAYS_SENSITIVE:
        // These only ever go from true to false.
        if (template_entry_true(entry)) return false;
        break;
      case CKA_SENSITIVE:
      case CKA_WRAP_WITH_TRUSTED:
        // Once the object holds true, any entry for these types is refused, even one that sets
        // true again; e.g. a sensitive key with template CKA_SENSITIVE false returns false here.
        if (object_->is_true(entry.type)) return false;
        break;
      case CKA_EXTRACTABLE:
        // Refused only when the object holds the flag as false; an object without CKA_EXTRACTABLE
        // accepts either value.
        if (object_->flag(CKA_EXTRACTABLE) == false) return false;
        break;
      case CKA_TRUSTED:
        // Setting false passes at any level; setting true passes only at rw_so.
        if (template_entry_true(entry) && level != pkcs11_access_level::rw_so) return false;
        break;
      default:
        break;
    }
  }
  return true;
}

std::unique_ptr<pkcs11_object_verifier> make_object_verifier(CK_OBJECT_CLASS object_class,
                                                             const pkcs11_object& object) {
  switch (object_class) {
    case CKO_DATA: return std::make_unique<pkcs11_object_verifier_data>(object);
    case CKO_CERTIFICATE: return std::make_unique<pkcs11_object_verifier_cert>(object);
    case CKO_PUBLIC_KEY: return std::make_unique<pkcs11_object_verifier_public_key>(object);
    case CKO_PRIVATE_KEY: return std::make_unique<pkcs11_object_verifier_private_key>(object);
    case CKO_SECRET_KEY: return std::make_unique<pkcs11_object_verifier_secret_key>(object);
    default: return nullptr;
  }
}

}  // namespace vt
