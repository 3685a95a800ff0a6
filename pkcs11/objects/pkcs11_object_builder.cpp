/*
 * Turns application templates into objects. The template-only form takes the class from the
 * template and hands it to the class-taking form. That form rejects contradicting CKA_CLASS
 * entries, sets the class and verifier, copies the entries, then fills class defaults and the
 * creator. build_template_object copies the entries alone for template look-ups.
 */
#include <memory>

#include "pkcs11/objects/pkcs11_object_builder.h"

#include "pkcs11/objects/pkcs11_attribute.h"
#include "pkcs11/objects/pkcs11_class_defaults.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

// No length check here: callers decide whether the entry's width is acceptable.
CK_ULONG class_of(const CK_ATTRIBUTE& entry) {
  return pkcs11_attribute(CKA_CLASS, entry.pValue, entry.ulValueLen).as_ulong();
}

// Every CKA_CLASS entry names the same class.
bool class_entries_agree(CK_OBJECT_CLASS object_class, const CK_ATTRIBUTE* entries, CK_ULONG n) {
  for (CK_ULONG i = 0; i < n; ++i)
    if (entries[i].type == CKA_CLASS && class_of(entries[i]) != object_class) return false;
  return true;
}

}  // namespace

std::unique_ptr<pkcs11_object> build_object(CK_SESSION_HANDLE creator, const CK_ATTRIBUTE* entries, CK_ULONG n) {
  // Unlike the other builders, a null template is refused even when n is 0.
  if (entries == nullptr) return nullptr;
  CK_OBJECT_CLASS object_class = CK_UNAVAILABLE_INFORMATION;
  // Only the first CKA_CLASS entry counts; a null value or a width other than sizeof(CK_ULONG)
  // leaves the class unknown for the class-taking form.
  for (CK_ULONG i = 0; i < n; ++i) {
    if (entries[i].type != CKA_CLASS) continue;
    if (entries[i].pValue != nullptr && entries[i].ulValueLen == sizeof(CK_ULONG))
      object_class = class_of(entries[i]);
    break;
  }
  return build_object(creator, object_class, entries, n);
}

std::unique_ptr<pkcs11_object> build_object(CK_SESSION_HANDLE creator, CK_OBJECT_CLASS object_class,
                                            const CK_ATTRIBUTE* entries, CK_ULONG n) {
  if (entries == nullptr && n > 0) return nullptr;
  // Checked before make_unique, so a contradicting template consumes no handle.
  if (!class_entries_agree(object_class, entries, n)) return nullptr;
  auto object = std::make_unique<pkcs11_object>();
  object->set_ulong(CKA_CLASS, object_class);
  if (!object->select_class(object_class)) return nullptr;
  // A CKA_CLASS entry here rewrites the record set above, with a value the agreement check already
  // matched.
  for (CK_ULONG i = 0; i < n; ++i) object->set_attribute(entries[i].type, entries[i].pValue, entries[i].ulValueLen);
  // Defaults come after the entries so they only fill types the template left out.
  apply_class_defaults(*object);
  object->set_creator(creator);
  return object;
}

std::unique_ptr<pkcs11_object> build_template_object(const CK_ATTRIBUTE* entries, CK_ULONG n) {
  if (entries == nullptr && n > 0) return nullptr;
  auto object = std::make_unique<pkcs11_object>();
  // No class or verifier is set, so object_class stays CK_UNAVAILABLE_INFORMATION unless the
  // template holds a CKA_CLASS entry.
  for (CK_ULONG i = 0; i < n; ++i) object->set_attribute(entries[i].type, entries[i].pValue, entries[i].ulValueLen);
  return object;
}

}  // namespace vt
