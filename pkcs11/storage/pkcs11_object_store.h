// pkcs11_object_store: what a token does with its object list and the card.
// Session objects (CKA_TOKEN absent or false) only ever live in the list;
// token objects are also written to, completed from and deleted on the card
// by the store of their class: data objects, secret keys and standalone
// certificates on their own, keys and the other certificates in containers.
// Token objects are read from the card lazily, one kind at a time, and a
// load never brings a record twice: records whose objects are in the list
// already are skipped.
#pragma once

#include <memory>
#include <string_view>

#include "pkcs11/storage/pkcs11_container_manager.h"
#include "pkcs11/storage/pkcs11_data_object_manager.h"
#include "pkcs11/storage/pkcs11_secret_object_manager.h"
#include "pkcs11/storage/pkcs11_standalone_cert_manager.h"

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_card_store;
class pkcs11_object;
class pkcs11_object_list;

// What the store needs of its token.
class pkcs11_object_store_host {
 public:
  virtual ~pkcs11_object_store_host() = default;
  // A connection to the card (made when there is none).
  virtual CK_RV connect_card() = 0;
  // The card's own answer: no PIN is verified.
  virtual bool nobody_logged_in() = 0;
  // Something the token information reports may have changed on the card.
  virtual void card_changed() = 0;
};

class pkcs11_object_store {
 public:
  pkcs11_object_store(pkcs11_object_store_host& host, pkcs11_card_store& store, pkcs11_object_list& objects);
  pkcs11_object_store(const pkcs11_object_store&) = delete;
  pkcs11_object_store& operator=(const pkcs11_object_store&) = delete;

  [[nodiscard]] pkcs11_object_list& objects() { return objects_; }
  [[nodiscard]] pkcs11_container_manager& containers() { return containers_; }

  // ---- Storing, changing and removing -------------------------------------
  // Makes a new object the token's: a token object is written to the card
  // first (nothing is added when that fails), then the object joins the list.
  CK_RV store_object(std::shared_ptr<pkcs11_object> object);
  // The same for keys the card made itself: a key object is only bound to its
  // container and its metadata written.
  CK_RV store_generated_object(std::shared_ptr<pkcs11_object> object);
  // Writes a changed token object back to the card.
  CK_RV update_stored_object(pkcs11_object& object);
  // Deletes a token object on the card and drops it from the list. When the
  // card refuses (0x6982: CKR_USER_NOT_LOGGED_IN, other failures:
  // CKR_DEVICE_ERROR) the object stays. Certificates and keys need a PIN
  // verified on the card, else CKR_SESSION_READ_ONLY. The public key of a
  // key pair on the card is part of the pair: it goes when the private key
  // is destroyed, and alone it is refused (CKR_ACTION_PROHIBITED); a public
  // key stored by itself goes with its files.
  CK_RV remove_stored_object(pkcs11_object& object);
  // Reads the parts of a token object kept only on the card. Complete
  // objects are left alone.
  CK_RV complete_object(pkcs11_object& object);

  // ---- Loading ------------------------------------------------------------
  // What a template's first CKA_CLASS asks for; everything without one.
  CK_RV load_class(const CK_ATTRIBUTE* entries, CK_ULONG n);
  // Data objects, secret keys, then containers and standalone certificates,
  // each unless loaded already.
  CK_RV load_all();
  CK_RV load_containers();
  // Drops every object and loads everything again (new handles).
  CK_RV reload();

  // ---- Dropping -------------------------------------------------------------
  // At logout: every private session object; of the token objects, private
  // data objects, secret keys and every certificate and key. The token's
  // kinds are read again on demand.
  void drop_after_logout();
  // The objects a closing session made that are not token objects.
  void destroy_session_objects(CK_SESSION_HANDLE session);
  // Every object and container, and what was loaded (disconnect, format).
  void drop_all();

  // ---- Containers (M_CreateContainer and the rest) ---------------------------
  // Each sees the card's containers: they are loaded first when they are not.
  CK_RV create_container(std::string_view name);
  // Needs a PIN verified on the card (else CKR_SESSION_READ_ONLY); removes
  // the container's objects, then the container. The card's answer:
  // CKR_OK, 0x6982 as CKR_USER_NOT_LOGGED_IN, else CKR_DEVICE_ERROR.
  CK_RV delete_container(std::string_view name);
  // Forgets the container list and reads it again, then lists the names.
  CK_RV enum_containers(CK_BYTE* buffer, CK_ULONG* length);
  CK_RV container_info(std::string_view name, container_facts& facts);

 private:
  // Connected, in the container directory.
  CK_RV card_ready();
  CK_RV load_data_objects();
  CK_RV load_secret_keys();
  // Token objects to the card first, then every object to the list.
  CK_RV add(std::shared_ptr<pkcs11_object> object, bool generated);
  CK_RV write(pkcs11_object& object, bool generated);
  // How a key reaches the card: brought by the application (its material
  // goes too), made by the card (its metadata only), or changed.
  enum class key_write { created, generated, changed };
  CK_RV write_key(pkcs11_object& object, key_write how);
  CK_RV write_certificate(pkcs11_object& object);
  CK_RV erase(pkcs11_object& object);
  // Drops the public key object of a private key's pair from the list.
  void forget_public_key_of(const pkcs11_object& private_key);

  pkcs11_object_store_host& host_;
  pkcs11_card_store& store_;
  pkcs11_object_list& objects_;
  pkcs11_data_object_manager data_;
  pkcs11_secret_object_manager secrets_;
  pkcs11_standalone_cert_manager standalone_;
  pkcs11_container_manager containers_;
  bool data_loaded_ = false;
  bool secrets_loaded_ = false;
  bool containers_loaded_ = false;
};

}  // namespace vt
