// pkcs11_secret_object_manager: the token's secret keys on the card, one
// record each in "keyObjects" (created when missing), the key value inside
// the record.
#pragma once

#include <p11-kit/pkcs11.h>

#include "pkcs11/storage/pkcs11_card_object_manager.h"

namespace vt {

class pkcs11_object;

class pkcs11_secret_object_manager : public pkcs11_card_object_manager {
 public:
  using pkcs11_card_object_manager::pkcs11_card_object_manager;

  // A record in the lowest free slot; the object gets CKA_SECRET_SLOT
  // (whatever it held). A key the record cannot hold whole (a value over 32
  // bytes, CKA_LABEL over 63, CKA_ID over 64) gives
  // CKR_ATTRIBUTE_VALUE_INVALID before anything is written; an attribute
  // the record needs and the object lacks, CKR_ATTRIBUTE_TYPE_INVALID.
  CK_RV store_object(pkcs11_object& object);
  // Appends an object for every record in use that no token secret key of
  // the list stands for yet.
  CK_RV load_objects();
  CK_RV update_object(const pkcs11_object& object);
  CK_RV delete_object(const pkcs11_object& object);
};

}  // namespace vt
