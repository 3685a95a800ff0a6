/*
 * Answers, for the card-object managers, whether the shared object list already holds a token
 * object that stands for a given card record. It matches on object class, token flag and the
 * record number stored in a class-specific attribute.
 */
#include "pkcs11/storage/pkcs11_card_object_manager.h"

#include "pkcs11/objects/pkcs11_object_list.h"
#include "pkcs11/storage/object_fields.h"

namespace vt {

bool pkcs11_card_object_manager::slot_listed(CK_OBJECT_CLASS object_class, CK_ATTRIBUTE_TYPE slot_type,
                                             std::uint32_t index) const {
  for (const pkcs11_object& o : objects_) {
    // Session objects are skipped, and an object lacking the slot attribute compares as
    // CK_UNAVAILABLE_INFORMATION instead of a record number.
    if (o.object_class() == object_class && o.is_token_object() &&
        fields::ulong_or(o, slot_type, CK_UNAVAILABLE_INFORMATION) == index)
      return true;
  }
  return false;
}

}  // namespace vt
