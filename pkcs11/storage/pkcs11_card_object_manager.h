// pkcs11_card_object_manager: what the managers of the token's card objects
// share: the card store they write through and the token's object list they
// fill on load.
#pragma once

#include <cstdint>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_card_store;
class pkcs11_object_list;

class pkcs11_card_object_manager {
 public:
  pkcs11_card_object_manager(pkcs11_card_store& store, pkcs11_object_list& objects)
      : store_(store), objects_(objects) {}
  virtual ~pkcs11_card_object_manager() = default;
  pkcs11_card_object_manager(const pkcs11_card_object_manager&) = delete;
  pkcs11_card_object_manager& operator=(const pkcs11_card_object_manager&) = delete;

 protected:
  // Whether a token object of `object_class` in the list already stands for
  // record `index`, the record number it keeps in `slot_type`.
  [[nodiscard]] bool slot_listed(CK_OBJECT_CLASS object_class, CK_ATTRIBUTE_TYPE slot_type,
                                 std::uint32_t index) const;

  pkcs11_card_store& store_;
  pkcs11_object_list& objects_;
};

}  // namespace vt
