// pkcs11_data_object_manager: the token's data objects on the card, one
// record in "ObjFileIdx" each and the value in a file of its own ("priNN" or
// "pubNN" of record NN). Values stay on the card until an object is
// completed.
#pragma once

#include <p11-kit/pkcs11.h>

#include "pkcs11/storage/pkcs11_card_object_manager.h"

namespace vt {

class pkcs11_object;

class pkcs11_data_object_manager : public pkcs11_card_object_manager {
 public:
  using pkcs11_card_object_manager::pkcs11_card_object_manager;

  // A new record in the lowest free slot and a value file of the value's
  // size holding it; the object gets CKA_DATA_SLOT (whatever it held),
  // CKA_CERT_FILE (the value file) and CKA_VALUE_LEN. Values the record
  // cannot hold (CKA_LABEL or CKA_APPLICATION over 63 bytes,
  // CKA_OBJECT_ID over 32, a value over 65535) give
  // CKR_ATTRIBUTE_VALUE_INVALID before anything is written.
  CK_RV store_object(pkcs11_object& object);
  // Appends an object for every record in use that no token data object of
  // the list stands for yet.
  CK_RV load_objects();
  // Reads the value file when the object's CKA_VALUE is empty.
  CK_RV read_value(pkcs11_object& object);
  // Writes the value file and the record (label, application, value size).
  CK_RV update_object(pkcs11_object& object);
  // Frees the record and deletes the value file.
  CK_RV delete_object(const pkcs11_object& object);
};

}  // namespace vt
