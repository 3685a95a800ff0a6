// pkcs11_standalone_cert_manager: certificates that belong to no container,
// one "certNN" file each (NN 0 to 9). Only the certificate itself is on the
// card; its other attributes come back from parsing it.
#pragma once

#include <cstdint>
#include <span>

#include <p11-kit/pkcs11.h>

#include "pkcs11/storage/pkcs11_card_object_manager.h"

namespace vt {

class pkcs11_object;

class pkcs11_standalone_cert_manager : public pkcs11_card_object_manager {
 public:
  using pkcs11_card_object_manager::pkcs11_card_object_manager;

  // CKA_VALUE into the first free file; the object gets CKA_CERT_FILE and
  // CKA_KEY_SPEC 0. All ten files taken: the card's 0x6A89. A certificate
  // that is private, not modifiable or trusted is refused
  // (CKR_TEMPLATE_INCONSISTENT): its file could not say so.
  CK_RV store_object(pkcs11_object& object);
  // CKA_VALUE into the file the object's CKA_CERT_FILE names.
  CK_RV update_object(const pkcs11_object& object);
  // Appends an object for every file that no token certificate of the list
  // stands for yet.
  CK_RV load_objects();
  // Reads the file into CKA_VALUE and applies the certificate's fields.
  CK_RV read_object(pkcs11_object& object);
  CK_RV delete_object(const pkcs11_object& object);

 private:
  [[nodiscard]] bool listed(std::span<const std::uint8_t> name) const;
};

}  // namespace vt
