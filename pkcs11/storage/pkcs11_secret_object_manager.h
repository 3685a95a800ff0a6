// pkcs11_secret_object_manager: the token's secret keys on the card, one
// record each in "keyObjects" (created when missing), the key value inside
// the record.
#pragma once

#include <cstdint>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_card_store;
class pkcs11_object;
class pkcs11_object_list;

class pkcs11_secret_object_manager {
 public:
  pkcs11_secret_object_manager(pkcs11_card_store& store, pkcs11_object_list& objects)
      : store_(store), objects_(objects) {}
  virtual ~pkcs11_secret_object_manager() = default;
  pkcs11_secret_object_manager(const pkcs11_secret_object_manager&) = delete;
  pkcs11_secret_object_manager& operator=(const pkcs11_secret_object_manager&) = delete;

  // A record in the lowest free slot; the object gets CKA_SECRET_SLOT
  // (whatever it held). A key the record cannot hold whole (a value over 32
  // bytes, CKA_LABEL over 256, CKA_ID over 64) gives
  // CKR_ATTRIBUTE_VALUE_INVALID before anything is written; an attribute
  // the record needs and the object lacks, CKR_ATTRIBUTE_TYPE_INVALID.
  CK_RV store_object(pkcs11_object& object);
  // Appends an object for every record in use that no token secret key of
  // the list stands for yet.
  CK_RV load_objects();
  CK_RV update_object(const pkcs11_object& object);
  CK_RV delete_object(const pkcs11_object& object);

 private:
  [[nodiscard]] bool listed(std::uint32_t index) const;

  pkcs11_card_store& store_;
  pkcs11_object_list& objects_;
};

}  // namespace vt
