// The session's object servers: creating, copying, destroying objects, their
// attributes and size, and the container extensions.
#include <algorithm>
#include <memory>
#include <string_view>

#include "pkcs11/objects/pkcs11_access.h"
#include "pkcs11/objects/pkcs11_attribute.h"
#include "pkcs11/objects/pkcs11_attribute_server.h"
#include "pkcs11/objects/pkcs11_attribute_snapshot.h"
#include "pkcs11/objects/pkcs11_attribute_types.h"
#include "pkcs11/objects/pkcs11_authorisation.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_builder.h"
#include "pkcs11/objects/pkcs11_object_verifier.h"
#include "pkcs11/objects/pkcs11_secret_value.h"
#include "pkcs11/objects/pkcs11_template_rules.h"
#include "pkcs11/slots/pkcs11_session.h"
#include "pkcs11/slots/pkcs11_token.h"

namespace vt {

namespace {

// A template without CKA_CLASS lacks what every object needs; one naming a
// class no object can have is inconsistent.
CK_RV build_refusal(const CK_ATTRIBUTE* entries, CK_ULONG n) {
  for (CK_ULONG i = 0; i < n; ++i)
    if (entries[i].type == CKA_CLASS) return CKR_TEMPLATE_INCONSISTENT;
  return CKR_TEMPLATE_INCOMPLETE;
}

// Containers hold the user's key pairs: writing them takes the user's login
// and a read-write session, judged before any card command.
CK_RV container_change_refused(CK_STATE state) {
  switch (state) {
    case CKS_RW_USER_FUNCTIONS: return CKR_OK;
    case CKS_RO_USER_FUNCTIONS: return CKR_SESSION_READ_ONLY;
    default: return CKR_USER_NOT_LOGGED_IN;
  }
}

// What a copy keeps from its source whatever the template says: its class
// and, for a key, its type and key material. A copy with a value of the
// caller's choosing would be a new key that inherits the source's trust.
bool kept_by_copy(CK_OBJECT_CLASS source_class, CK_ATTRIBUTE_TYPE type) {
  if (type == CKA_CLASS) return true;
  if (source_class != CKO_SECRET_KEY && source_class != CKO_PRIVATE_KEY && source_class != CKO_PUBLIC_KEY)
    return false;
  switch (type) {
    case CKA_KEY_TYPE:
    case CKA_VALUE:
    case CKA_VALUE_LEN:
    case CKA_MODULUS:
    case CKA_PUBLIC_EXPONENT:
    case CKA_EC_PARAMS:
    case CKA_EC_POINT: return true;
    default: return is_sensitive_attribute(type);
  }
}

// An entry that restates the source's value changes nothing.
bool restates(const pkcs11_object& source, const CK_ATTRIBUTE& entry) {
  const pkcs11_attribute* held = source.find_attribute(entry.type);
  if (held == nullptr) return false;
  const pkcs11_attribute wanted(entry.type, entry.pValue, entry.ulValueLen);
  return std::ranges::equal(held->bytes(), wanted.bytes());
}

// A copy of an object that may not be changed is changed in nothing but
// where it lives (CKA_TOKEN, CKA_PRIVATE): its usage stays as it was locked,
// which matters most for a trusted key.
bool copy_may_change(const pkcs11_object& source, const CK_ATTRIBUTE& entry) {
  if (source.flag(CKA_MODIFIABLE) != false || entry.type == CKA_TOKEN || entry.type == CKA_PRIVATE) return true;
  return restates(source, entry);
}

// What a copy's template may set: what C_SetAttributeValue may change on
// the class, where the object lives, whether it may change, and a key's
// wrap-with-trusted guard (the copy rules judge which way the guards go).
// Anything else (a certificate's value, a key's container) would make a new
// object that inherits the source's trust or its card key.
bool copy_may_set(const pkcs11_object_verifier& verifier, const pkcs11_object& source, const CK_ATTRIBUTE& entry) {
  switch (entry.type) {
    case CKA_TOKEN:
    case CKA_PRIVATE:
    case CKA_MODIFIABLE: return true;
    case CKA_WRAP_WITH_TRUSTED:
      if (source.object_class() == CKO_SECRET_KEY || source.object_class() == CKO_PRIVATE_KEY) return true;
      break;
    default: break;
  }
  return verifier.is_modifiable(entry.type) || restates(source, entry);
}

}  // namespace

CK_RV pkcs11_session::create_object(pkcs11_token& t, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                                    CK_OBJECT_HANDLE_PTR object) {
  if (object == nullptr || (tmpl == nullptr && count != 0)) return CKR_ARGUMENTS_BAD;
  std::shared_ptr<pkcs11_object> built = build_object(handle_, tmpl, count);
  if (!built) return build_refusal(tmpl, count);
  if (!built->may_modify(access_level())) return access_refusal(access_level());
  if (CK_RV rv = template_rules::check_trust(access_level(), tmpl, count); rv != CKR_OK) return rv;
  if (CK_RV rv = built->verifier()->check_create(tmpl, count); rv != CKR_OK) return rv;
  if (built->object_class() == CKO_SECRET_KEY && !secret_value_fits(*built)) return CKR_ATTRIBUTE_VALUE_INVALID;
  // The objects of the class already on the card come first in the list.
  (void)t.load_for_template(tmpl, count);
  if (CK_RV rv = t.object_store().store_object(built); rv != CKR_OK) return rv;
  *object = built->handle();
  return CKR_OK;
}

CK_RV pkcs11_session::copy_object(pkcs11_token& t, pkcs11_object& source, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count,
                                  CK_OBJECT_HANDLE_PTR new_object) {
  if (new_object == nullptr || (tmpl == nullptr && count != 0)) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = authorise(source, object_use::copy); rv != CKR_OK) return rv;
  const pkcs11_access_level level = access_level();
  for (CK_ULONG i = 0; i < count; ++i)
    if (kept_by_copy(source.object_class(), tmpl[i].type) || !copy_may_change(source, tmpl[i]))
      return CKR_ATTRIBUTE_READ_ONLY;
  if (CK_RV rv = template_rules::check_trust(level, tmpl, count); rv != CKR_OK) return rv;
  const pkcs11_object_verifier* verifier = source.verifier();
  if (verifier == nullptr) return CKR_GENERAL_ERROR;
  if (CK_RV rv = verifier->check_copy(tmpl, count); rv != CKR_OK) return rv;
  for (CK_ULONG i = 0; i < count; ++i)
    if (!copy_may_set(*verifier, source, tmpl[i])) return CKR_ATTRIBUTE_READ_ONLY;
  // What the source keeps only on the card is copied too.
  if (CK_RV rv = t.complete_object(source); rv != CKR_OK) return rv;

  // Memory exhaustion throws; the export frame answers CKR_HOST_MEMORY.
  std::shared_ptr<pkcs11_object> copy = source.clone_attributes();
  for (CK_ULONG i = 0; i < count; ++i) copy->set_attribute(tmpl[i].type, tmpl[i].pValue, tmpl[i].ulValueLen);
  if (copy->flag(CKA_SENSITIVE) == false) copy->set_flag(CKA_ALWAYS_SENSITIVE, false);
  if (copy->flag(CKA_EXTRACTABLE) == true) copy->set_flag(CKA_NEVER_EXTRACTABLE, false);
  copy->set_creator(handle_);
  if (!copy->may_modify(level)) return access_refusal(level);
  if (CK_RV rv = t.object_store().store_object(copy); rv != CKR_OK) return rv;
  *new_object = copy->handle();
  return CKR_OK;
}

CK_RV pkcs11_session::destroy_object(pkcs11_token& t, pkcs11_object& object) {
  if (CK_RV rv = authorise(object, object_use::destroy); rv != CKR_OK) return rv;
  return t.object_store().remove_stored_object(object);
}

CK_RV pkcs11_session::get_object_size(pkcs11_token&, pkcs11_object& object, CK_ULONG_PTR size) {
  if (CK_RV rv = authorise(object, object_use::read); rv != CKR_OK) return rv;
  return vt::get_object_size(object, size);
}

CK_RV pkcs11_session::get_attribute_value(pkcs11_token& t, pkcs11_object& object, CK_ATTRIBUTE_PTR tmpl,
                                          CK_ULONG count) {
  if (CK_RV rv = authorise(object, object_use::read); rv != CKR_OK) return rv;
  return vt::get_attribute_value(object, &t, tmpl, count);
}

CK_RV pkcs11_session::set_attribute_value(pkcs11_token& t, pkcs11_object& object, CK_ATTRIBUTE_PTR tmpl,
                                          CK_ULONG count) {
  if (CK_RV rv = authorise(object, object_use::modify); rv != CKR_OK) return rv;
  const pkcs11_attribute_snapshot before(object, tmpl, count);
  if (CK_RV rv = vt::set_attribute_value(object, access_level(), tmpl, count, &t); rv != CKR_OK) return rv;
  if (!object.is_token_object()) return CKR_OK;
  // A change the card did not take is taken back: memory and card agree.
  const CK_RV rv = t.object_store().update_stored_object(object);
  if (rv != CKR_OK) before.restore(object);
  return rv;
}

// ---- Containers -------------------------------------------------------------

CK_RV pkcs11_session::create_container(pkcs11_token& t, const char* name) {
  if (name == nullptr) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = container_change_refused(state_); rv != CKR_OK) return rv;
  return t.object_store().create_container(name);
}

CK_RV pkcs11_session::delete_container(pkcs11_token& t, const char* name) {
  if (name == nullptr) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = container_change_refused(state_); rv != CKR_OK) return rv;
  return t.object_store().delete_container(name);
}

CK_RV pkcs11_session::enum_container(pkcs11_token& t, CK_BYTE_PTR buffer, CK_ULONG_PTR len) {
  return t.object_store().enum_containers(buffer, len);
}

CK_RV pkcs11_session::get_container_info(pkcs11_token& t, const char* name, CK_ULONG, CK_ULONG_PTR sign_bits,
                                         CK_ULONG_PTR exchange_bits, CK_BYTE_PTR sign_cert,
                                         CK_BYTE_PTR exchange_cert) {
  if (name == nullptr || sign_bits == nullptr || exchange_bits == nullptr || sign_cert == nullptr ||
      exchange_cert == nullptr)
    return CKR_ARGUMENTS_BAD;
  container_facts facts;
  if (CK_RV rv = t.object_store().container_info(name, facts); rv != CKR_OK) return rv;
  *sign_bits = facts.signature_bits;
  *exchange_bits = facts.exchange_bits;
  *sign_cert = facts.signature_cert ? 1 : 0;
  *exchange_cert = facts.exchange_cert ? 1 : 0;
  return CKR_OK;
}

}  // namespace vt
