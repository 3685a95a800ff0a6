// The token's objects: its list and the object store that keeps token
// objects on the card.
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/slots/pkcs11_token.h"

namespace vt {

pkcs11_object* pkcs11_token::find_object(CK_OBJECT_HANDLE handle) {
  return objects_.find_by_handle(handle).get();
}

// The object is handed to the object store, which now shares its ownership; the store's result is
// returned unchanged.
CK_RV pkcs11_token::register_object(std::shared_ptr<pkcs11_object> object) {
  return object_store_.store_object(std::move(object));
}

// The cached token info is marked stale along with the objects, so the next request for it
// rebuilds it.
void pkcs11_token::drop_objects() noexcept {
  object_store_.drop_all();
  info_cached_ = false;
}

// The template and its count are passed on for the object store to load by class.
CK_RV pkcs11_token::load_for_template(const CK_ATTRIBUTE* tmpl, CK_ULONG count) {
  return object_store_.load_class(tmpl, count);
}

CK_RV pkcs11_token::load_everything() { return object_store_.load_all(); }

CK_RV pkcs11_token::load_containers() { return object_store_.load_containers(); }

CK_RV pkcs11_token::reload_objects() { return object_store_.reload(); }

CK_RV pkcs11_token::complete_object(pkcs11_object& object) { return object_store_.complete_object(object); }

}  // namespace vt
