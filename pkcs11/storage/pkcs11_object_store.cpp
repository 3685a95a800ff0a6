#include "pkcs11/storage/pkcs11_object_store.h"

#include <string>
#include <vector>

#include "cardos/card_result.h"
#include "pkcs11/objects/pkcs11_attribute.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_list.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/storage/certificate_fields.h"
#include "pkcs11/storage/object_fields.h"
#include "pkcs11/storage/pkcs11_card_store.h"

namespace vt {

namespace {

bool is_key(CK_OBJECT_CLASS c) { return c == CKO_PUBLIC_KEY || c == CKO_PRIVATE_KEY; }
bool in_container_store(CK_OBJECT_CLASS c) { return c == CKO_CERTIFICATE || is_key(c); }

// A certificate of its own "certNN" file rather than of a container.
bool is_standalone(const pkcs11_object& certificate) {
  return certificate.has_attribute(CKA_CERT_FILE) && !certificate.has_attribute(CKA_CONTAINER_NAME);
}

// Objects a logout hides again until they are read anew. Token secret keys
// go whether private or not: their file is read only after a PIN. A session
// object is nowhere else to be read again: a public one lives on until its
// session closes, a private one ends with the login.
bool dropped_at_logout(const pkcs11_object& o) {
  if (!o.is_token_object()) return o.is_true(CKA_PRIVATE);
  switch (o.object_class()) {
    case CKO_DATA: return o.is_true(CKA_PRIVATE);
    case CKO_SECRET_KEY: return o.is_true(CKA_PRIVATE) || o.is_token_object();
    case CKO_CERTIFICATE:
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY: return true;
    default: return false;
  }
}

// What a deletion on the card means for the caller. Something that is not
// there (no such file or container) is as good as deleted. 0x9000 is no
// success here: the card layer gives it for an answer of the wrong size.
CK_RV deletion_result(CK_RV r) {
  if (r == CARD_OK || r == SW_FILE_NOT_FOUND || r == VR_NO_SUCH_CONTAINER) return CKR_OK;
  if (r == SW_SECURITY_NOT_SATISFIED) return CKR_USER_NOT_LOGGED_IN;
  return CKR_DEVICE_ERROR;
}

}  // namespace

pkcs11_object_store::pkcs11_object_store(pkcs11_object_store_host& host, pkcs11_card_store& store,
                                         pkcs11_object_list& objects)
    : host_(host),
      store_(store),
      objects_(objects),
      data_(store, objects),
      secrets_(store, objects),
      standalone_(store, objects),
      containers_(store, objects, standalone_) {}

CK_RV pkcs11_object_store::card_ready() {
  if (CK_RV rv = host_.connect_card(); rv != CKR_OK) return rv;
  return store_.select_container_dir();
}

// ---- Storing, changing and removing -------------------------------------------

CK_RV pkcs11_object_store::store_object(std::shared_ptr<pkcs11_object> object) {
  return add(std::move(object), false);
}

CK_RV pkcs11_object_store::store_generated_object(std::shared_ptr<pkcs11_object> object) {
  return add(std::move(object), true);
}

CK_RV pkcs11_object_store::add(std::shared_ptr<pkcs11_object> object, bool generated) {
  if (!object) return CKR_GENERAL_ERROR;
  if (object->is_token_object()) {
    if (CK_RV rv = write(*object, generated); rv != CKR_OK) return rv;
  }
  objects_.add(std::move(object));
  return CKR_OK;
}

CK_RV pkcs11_object_store::write(pkcs11_object& object, bool generated) {
  const CK_OBJECT_CLASS object_class = object.object_class();
  if (generated && !is_key(object_class) && object_class != CKO_SECRET_KEY) return CKR_OK;
  if (CK_RV rv = card_ready(); rv != CKR_OK) return rv;
  // Container names on the card are only known once the containers are read
  // (a failed read shows again in the work that follows).
  if (in_container_store(object_class)) (void)load_containers();
  // A new certificate or key never takes the place of one on the card: a
  // place named outright (a template's or a copied CKA_CONTAINER_NAME and
  // CKA_KEY_SPEC) that is taken is refused; binding by CKA_ID finds a free one.
  const bool new_in_place = object_class == CKO_CERTIFICATE || (is_key(object_class) && !generated);
  if (new_in_place && containers_.place_taken(object)) return CKR_TEMPLATE_INCONSISTENT;
  switch (object_class) {
    case CKO_DATA: {
      const CK_RV rv = data_.store_object(object);
      if (rv == CKR_OK) host_.card_changed();
      return rv;
    }
    case CKO_CERTIFICATE:
      // The file of a standalone certificate and its key spec 0 are the
      // store's to give (a copy of one brings them along).
      object.remove_attribute(CKA_CERT_FILE);
      if (!layout::valid_key_spec(fields::key_spec(object))) object.remove_attribute(CKA_KEY_SPEC);
      if (CK_RV rv = write_certificate(object); rv != CKR_OK) return rv;
      fill_certificate_fields(object, fields::bytes_or_empty(object, CKA_VALUE));
      return CKR_OK;
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY: return write_key(object, generated ? key_write::generated : key_write::created);
    case CKO_SECRET_KEY: return secrets_.store_object(object);
    default: return CKR_OK;
  }
}

CK_RV pkcs11_object_store::write_certificate(pkcs11_object& object) {
  (void)containers_.bind_to_container(object);  // unbound, it becomes a standalone certificate
  const CK_RV rv = containers_.store_container_certificate(object);
  if (rv == CKR_OK) host_.card_changed();
  return rv;
}

CK_RV pkcs11_object_store::write_key(pkcs11_object& object, key_write how) {
  if (CK_RV rv = pkcs11_container_manager::check_info_fields(object); rv != CKR_OK) return rv;
  if (CK_RV rv = containers_.bind_to_container(object); rv != CKR_OK) return rv;
  set_card_key_facts(object, rsa_bits_of(object));
  if (!layout::valid_key_spec(fields::key_spec(object))) return CKR_ATTRIBUTE_VALUE_INVALID;
  // Its metadata needs a container and the ID (a key named into a container
  // outright gets none from its label): judged before any key material is
  // sent.
  if (!object.has_attribute(CKA_CONTAINER_NAME)) return VR_NO_SUCH_CONTAINER;
  if (!object.has_attribute(CKA_ID)) return CKR_ATTRIBUTE_TYPE_INVALID;
  if (object.object_class() == CKO_PUBLIC_KEY) {
    // A new public key on a free place is kept there by itself; on the
    // place of the pair it is the public half of (the only held place it
    // is let into) the card has it already.
    if (how == key_write::created && containers_.holds(object) == key_place_holds::nothing) {
      if (CK_RV rv = containers_.import_public_key(object); rv != CKR_OK) return rv;
    }
    return containers_.write_public_key_info(object);
  }
  mark_card_held(object);
  if (how == key_write::generated) {
    // Made on the card, the key has never been anywhere else.
    object.set_flag(CKA_ALWAYS_SENSITIVE, true);
    object.set_flag(CKA_NEVER_EXTRACTABLE, true);
  } else if (how == key_write::created) {
    if (CK_RV rv = containers_.import_private_key(object); rv != CKR_OK) return rv;
  }
  const CK_RV rv = containers_.write_private_key_info(object);
  if (rv != CKR_OK) return rv;
  drop_private_parts(object);  // the card holds them now
  host_.card_changed();
  return CKR_OK;
}

CK_RV pkcs11_object_store::update_stored_object(pkcs11_object& object) {
  if (!object.is_token_object()) return CKR_OK;
  if (CK_RV rv = card_ready(); rv != CKR_OK) return rv;
  CK_RV rv = CKR_OK;
  switch (object.object_class()) {
    case CKO_DATA: rv = data_.update_object(object); break;
    case CKO_CERTIFICATE:
      if (is_standalone(object)) {
        rv = standalone_.update_object(object);
        if (rv == CKR_OK) host_.card_changed();
        return rv;
      }
      (void)load_containers();
      return write_certificate(object);
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY:
      (void)load_containers();
      return write_key(object, key_write::changed);
    case CKO_SECRET_KEY: return secrets_.update_object(object);
    default: return CKR_OK;
  }
  if (rv == CKR_OK) host_.card_changed();
  return rv;
}

CK_RV pkcs11_object_store::erase(pkcs11_object& object) {
  switch (object.object_class()) {
    case CKO_DATA: return data_.delete_object(object);
    case CKO_CERTIFICATE: {
      const CK_RV rv = is_standalone(object) ? standalone_.delete_object(object)
                                             : containers_.delete_container_certificate(object);
      if (rv == CKR_OK) (void)containers_.delete_container_if_empty(object);
      return rv;
    }
    case CKO_PRIVATE_KEY: {
      const CK_RV rv = containers_.delete_key_pair(object);
      if (rv == CKR_OK) (void)containers_.delete_container_if_empty(object);
      return rv;
    }
    case CKO_SECRET_KEY: return secrets_.delete_object(object);
    case CKO_PUBLIC_KEY:
      switch (containers_.holds(object)) {
        case key_place_holds::nothing: return CKR_OK;
        case key_place_holds::public_key: {
          const CK_RV rv = containers_.delete_key_pair(object);
          if (rv == CKR_OK) (void)containers_.delete_container_if_empty(object);
          return rv;
        }
        case key_place_holds::key_pair:
          // Its file belongs to the key pair, which goes with the private
          // key only: while the pair is on the card the public key stays too.
          return CKR_ACTION_PROHIBITED;
      }
      return CKR_ACTION_PROHIBITED;
    default: return CKR_OK;
  }
}

void pkcs11_object_store::forget_public_key_of(const pkcs11_object& private_key) {
  std::string pair_of, name;
  if (fields::container_name(private_key, pair_of) != CKR_OK) return;
  const unsigned spec = fields::key_spec(private_key);
  objects_.remove_if([&](const pkcs11_object& o) {
    return o.object_class() == CKO_PUBLIC_KEY && o.is_token_object() && fields::key_spec(o) == spec &&
           fields::container_name(o, name) == CKR_OK && name == pair_of;
  });
}

CK_RV pkcs11_object_store::remove_stored_object(pkcs11_object& object) {
  if (object.is_token_object()) {
    const CK_OBJECT_CLASS object_class = object.object_class();
    if (CK_RV rv = card_ready(); rv != CKR_OK) return rv;
    if (in_container_store(object_class)) {
      if (host_.nobody_logged_in()) return CKR_SESSION_READ_ONLY;
      (void)load_containers();
    }
    // The object stays when the card keeps what it stands for.
    const CK_RV erased = erase(object);
    if (erased == CKR_ACTION_PROHIBITED) return erased;
    if (CK_RV rv = deletion_result(erased); rv != CKR_OK) return rv;
    if (object_class == CKO_PRIVATE_KEY) forget_public_key_of(object);  // its file went with the pair
    if (object_class == CKO_DATA || object_class == CKO_CERTIFICATE || object_class == CKO_PRIVATE_KEY)
      host_.card_changed();
  }
  objects_.unlink(&object);
  return CKR_OK;
}

CK_RV pkcs11_object_store::complete_object(pkcs11_object& object) {
  if (!object.is_token_object()) return CKR_OK;
  const CK_OBJECT_CLASS object_class = object.object_class();
  switch (object_class) {
    case CKO_DATA:
      if (!fields::bytes_or_empty(object, CKA_VALUE).empty() || fields::ulong_or(object, CKA_VALUE_LEN, 0) == 0)
        return CKR_OK;
      break;
    case CKO_CERTIFICATE:
      if (object.has_attribute(CKA_VALUE)) return CKR_OK;
      break;
    case CKO_PUBLIC_KEY:
    case CKO_PRIVATE_KEY:
      // An RSA key is complete with its modulus, an EC key with its point.
      if (object.has_attribute(CKA_MODULUS) || object.has_attribute(CKA_EC_POINT)) return CKR_OK;
      if (!object.has_attribute(CKA_KEY_TYPE)) return CKR_ATTRIBUTE_TYPE_INVALID;
      break;
    default: return CKR_OK;
  }
  if (CK_RV rv = card_ready(); rv != CKR_OK) return rv;
  if (object_class == CKO_DATA) return data_.read_value(object);
  if (object_class == CKO_CERTIFICATE && is_standalone(object)) return standalone_.read_object(object);
  (void)load_containers();
  if (object_class == CKO_CERTIFICATE) return containers_.read_container_certificate(object);
  return containers_.read_public_key(object);
}

// ---- Loading ----------------------------------------------------------------

CK_RV pkcs11_object_store::load_class(const CK_ATTRIBUTE* entries, CK_ULONG n) {
  for (CK_ULONG i = 0; entries != nullptr && i < n; ++i) {
    if (entries[i].type != CKA_CLASS) continue;
    if (entries[i].pValue == nullptr || entries[i].ulValueLen != sizeof(CK_ULONG)) break;
    switch (pkcs11_attribute(CKA_CLASS, entries[i].pValue, entries[i].ulValueLen).as_ulong()) {
      case CKO_DATA: return load_data_objects();
      case CKO_SECRET_KEY: return load_secret_keys();
      case CKO_CERTIFICATE:
      case CKO_PUBLIC_KEY:
      case CKO_PRIVATE_KEY: return load_containers();
      default: return load_all();
    }
  }
  return load_all();
}

CK_RV pkcs11_object_store::load_all() {
  CK_RV result = load_data_objects();
  const CK_RV secrets = load_secret_keys();
  const CK_RV containers = load_containers();
  if (result == CKR_OK) result = secrets;
  if (result == CKR_OK) result = containers;
  return result;
}

// Each kind counts as loaded once tried, also when the card failed.
CK_RV pkcs11_object_store::load_data_objects() {
  if (data_loaded_) return CKR_OK;
  data_loaded_ = true;
  if (CK_RV rv = card_ready(); rv != CKR_OK) return rv;
  return data_.load_objects();
}

// Secret keys are read only after a PIN (on cards formatted before, by
// anyone): a refused read is tried again, so that they load after a login.
CK_RV pkcs11_object_store::load_secret_keys() {
  if (secrets_loaded_) return CKR_OK;
  secrets_loaded_ = true;
  if (CK_RV rv = card_ready(); rv != CKR_OK) return rv;
  const CK_RV rv = secrets_.load_objects();
  if (rv == SW_SECURITY_NOT_SATISFIED) secrets_loaded_ = false;
  return rv;
}

CK_RV pkcs11_object_store::load_containers() {
  if (containers_loaded_) return CKR_OK;
  containers_loaded_ = true;
  if (CK_RV rv = card_ready(); rv != CKR_OK) return rv;
  const CK_RV containers = containers_.load_containers();
  const CK_RV standalone = standalone_.load_objects();
  return containers != CKR_OK ? containers : standalone;
}

CK_RV pkcs11_object_store::reload() {
  drop_all();
  host_.card_changed();
  (void)load_all();
  return CKR_OK;
}

// ---- Dropping -------------------------------------------------------------------

void pkcs11_object_store::drop_after_logout() {
  objects_.remove_if(dropped_at_logout);
  data_loaded_ = secrets_loaded_ = containers_loaded_ = false;
}

void pkcs11_object_store::destroy_session_objects(CK_SESSION_HANDLE session) {
  objects_.remove_if([session](const pkcs11_object& o) { return !o.is_token_object() && o.creator() == session; });
}

void pkcs11_object_store::drop_all() {
  objects_.clear();
  containers_.containers().clear();
  data_loaded_ = secrets_loaded_ = containers_loaded_ = false;
}

// ---- Containers -------------------------------------------------------------------

CK_RV pkcs11_object_store::create_container(std::string_view name) {
  if (CK_RV rv = card_ready(); rv != CKR_OK) return rv;
  (void)load_containers();  // a name already on the card is refused
  const CK_RV rv = containers_.create_container(name);
  if (rv == CKR_OK) host_.card_changed();
  return rv;
}

CK_RV pkcs11_object_store::delete_container(std::string_view name) {
  if (CK_RV rv = card_ready(); rv != CKR_OK) return rv;
  if (host_.nobody_logged_in()) return CKR_SESSION_READ_ONLY;
  (void)load_containers();

  // The container's objects: a search by name would also bring every object
  // without a container name, so the list is walked instead.
  std::vector<std::shared_ptr<pkcs11_object>> members;
  std::string member_of;
  for (pkcs11_object& o : objects_) {
    if (fields::container_name(o, member_of) == CKR_OK && member_of == name)
      members.push_back(objects_.find_by_handle(o.handle()));
  }
  for (const auto& object : members) {
    objects_.unlink(object.get());
    if (!object->is_token_object()) continue;
    switch (object->object_class()) {
      case CKO_PRIVATE_KEY:
      case CKO_DATA:
      case CKO_SECRET_KEY: (void)erase(*object); break;
      default: break;  // certificates and public keys go with the container
    }
  }
  const CK_RV rv = containers_.delete_container(name);
  if (rv == CKR_OK) {
    host_.card_changed();
    return CKR_OK;
  }
  return rv == SW_SECURITY_NOT_SATISFIED ? CKR_USER_NOT_LOGGED_IN : CKR_DEVICE_ERROR;
}

CK_RV pkcs11_object_store::enum_containers(CK_BYTE* buffer, CK_ULONG* length) {
  if (length == nullptr) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = card_ready(); rv != CKR_OK) return rv;
  containers_.containers().clear();
  return containers_.list_containers(buffer, length);
}

CK_RV pkcs11_object_store::container_info(std::string_view name, container_facts& facts) {
  if (CK_RV rv = card_ready(); rv != CKR_OK) return rv;
  (void)load_containers();
  return containers_.container_info(name, facts);
}

}  // namespace vt
