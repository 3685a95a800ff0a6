/*
 * Keeps standalone certificates in card files through the store. store_object writes CKA_VALUE to
 * a new file and records the name it gets back in CKA_CERT_FILE; update, read and delete recover
 * that name through file_name and act on the file it names. load_objects turns the store's list of
 * names into certificate objects that carry only the name, and read_object later fills in the
 * value and the parsed fields. Both writes cap the value at the same size that a read brings back.
 */
#include "pkcs11/storage/pkcs11_standalone_cert_manager.h"

#include <algorithm>
#include <string>
#include <vector>

#include "cardos/card_result.h"
#include "pkcs11/objects/pkcs11_object_builder.h"
#include "pkcs11/objects/pkcs11_object_list.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/storage/certificate_fields.h"
#include "pkcs11/storage/object_fields.h"
#include "pkcs11/storage/pkcs11_card_store.h"

namespace vt {

namespace {

// The most bytes of CKA_CERT_FILE that file_name accepts.
constexpr std::size_t FILE_NAME_MAX = 64;

// The file a standalone certificate names; only the store's own "certNN"
// names are followed, whatever else the attribute may hold.
CK_RV file_name(const pkcs11_object& object, std::string& name) {
  std::span<const std::uint8_t> bytes;
  if (CK_RV rv = fields::read_bytes(object, CKA_CERT_FILE, FILE_NAME_MAX, bytes); rv != CKR_OK) return rv;
  // The name stops at the first zero byte, so a zero-padded attribute gives the bare name.
  name.assign(bytes.begin(), std::find(bytes.begin(), bytes.end(), std::uint8_t{0}));
  // A name that is not a standalone certificate file is refused before update, read or delete
  // reach the card.
  return layout::is_standalone_cert_name(name) ? CKR_OK : CKR_ATTRIBUTE_VALUE_INVALID;
}

}  // namespace

CK_RV pkcs11_standalone_cert_manager::store_object(pkcs11_object& object) {
  // The file keeps the certificate alone: a load gives it back public,
  // modifiable and untrusted, and asked otherwise it is refused.
  if (object.is_true(CKA_PRIVATE) || object.flag(CKA_MODIFIABLE) == false || object.is_true(CKA_TRUSTED))
    return CKR_TEMPLATE_INCONSISTENT;
  // A certificate longer than a read brings back is refused rather than cut.
  std::span<const std::uint8_t> der;
  // An over-long value is mapped to CKR_ATTRIBUTE_VALUE_INVALID; any other error of read_bytes is
  // returned unchanged.
  if (CK_RV rv = fields::read_bytes(object, CKA_VALUE, pkcs11_card_store::CERT_READ_MAX, der); rv != CKR_OK)
    return rv == CKR_BUFFER_TOO_SMALL ? CKR_ATTRIBUTE_VALUE_INVALID : rv;
  std::string name;
  // The store picks the file and returns its name. On failure the card_result is returned as the
  // CK_RV, and the object is left without CKA_CERT_FILE.
  if (const card_result r = store_.store_standalone_certificate(der, name); r != CARD_OK) return r;
  fields::set_text(object, CKA_CERT_FILE, name);
  // CKA_KEY_SPEC 0 is the same value a load gives, so a stored object and a reloaded one agree.
  object.set_ulong(CKA_KEY_SPEC, 0);
  return CKR_OK;
}

CK_RV pkcs11_standalone_cert_manager::update_object(const pkcs11_object& object) {
  std::string name;
  if (CK_RV rv = file_name(object, name); rv != CKR_OK) return rv;
  std::span<const std::uint8_t> der;
  if (CK_RV rv = fields::read_bytes(object, CKA_VALUE, pkcs11_card_store::CERT_READ_MAX, der); rv != CKR_OK)
    return rv == CKR_BUFFER_TOO_SMALL ? CKR_ATTRIBUTE_VALUE_INVALID : rv;
  // This writes over the file that already exists. The CKA_PRIVATE, CKA_MODIFIABLE and CKA_TRUSTED
  // checks of store_object are not repeated here.
  return store_.rewrite_standalone_certificate(name, der);
}

// The comparison is byte for byte against token certificates' CKA_CERT_FILE. An object without
// that attribute compares as empty, and load_objects never asks about an empty name.
bool pkcs11_standalone_cert_manager::listed(std::span<const std::uint8_t> name) const {
  for (const pkcs11_object& o : objects_) {
    if (o.object_class() != CKO_CERTIFICATE || !o.is_token_object()) continue;
    const auto file = fields::bytes_or_empty(o, CKA_CERT_FILE);
    if (std::ranges::equal(file, name)) return true;
  }
  return false;
}

CK_RV pkcs11_standalone_cert_manager::load_objects() {
  std::string names;
  if (const card_result r = store_.list_standalone_certificates(names); r != CARD_OK) return r;
  for (std::size_t at = 0; at < names.size();) {
    // Names are separated by zero bytes, and the last one may have none. In that case find gives
    // npos, substr takes the rest, and at jumps to the end.
    const std::size_t end = names.find('\0', at);
    const std::string name = names.substr(at, end - at);
    at = end == std::string::npos ? names.size() : end + 1;
    const auto name_bytes = std::span(reinterpret_cast<const std::uint8_t*>(name.data()), name.size());
    // Doubled zeros give empty names, which are skipped. A name already carried by a listed token
    // certificate, including one added earlier in this loop, is skipped too, so repeated loads add
    // no duplicates.
    if (name.empty() || listed(name_bytes)) continue;
    std::shared_ptr<pkcs11_object> object = build_object(0, CKO_CERTIFICATE, nullptr, 0);
    if (!object) return CKR_GENERAL_ERROR;  // the classes here always build
    // The file holds only the certificate, so there is nothing to link it to a key and CKA_ID
    // stays empty.
    object->set_attribute(CKA_ID, nullptr, 0);
    object->set_flag(CKA_TOKEN, true);
    object->set_ulong(CKA_CERTIFICATE_TYPE, CKC_X_509);
    fields::set_text(*object, CKA_CERT_FILE, name);
    object->set_ulong(CKA_KEY_SPEC, 0);
    objects_.add(std::move(object));
  }
  return CKR_OK;
}

CK_RV pkcs11_standalone_cert_manager::read_object(pkcs11_object& object) {
  std::string name;
  if (CK_RV rv = file_name(object, name); rv != CKR_OK) return rv;
  std::vector<std::uint8_t> der;
  // The read uses the same cap as the writes, so a certificate stored here comes back whole.
  if (const card_result r = store_.read_whole_file(name, pkcs11_card_store::CERT_READ_MAX, der); r != CARD_OK)
    return r;
  // The value is set first, then the fields parsed from the same bytes are applied.
  set_certificate_value(object, der);
  apply_certificate_fields(object, der);
  return CKR_OK;
}

CK_RV pkcs11_standalone_cert_manager::delete_object(const pkcs11_object& object) {
  std::string name;
  if (CK_RV rv = file_name(object, name); rv != CKR_OK) return rv;
  // Only the card file is removed here; the object list is left as it is.
  return store_.delete_named_file(name);
}

}  // namespace vt
