// Certificates in containers: one file per key pair ("kxcNN", "kscNN") and
// their label, flags and ID in "contInfo".
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "cardos/card_result.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/storage/certificate_fields.h"
#include "pkcs11/storage/key_info_flags.h"
#include "pkcs11/storage/object_fields.h"
#include "pkcs11/storage/pkcs11_card_store.h"
#include "pkcs11/storage/pkcs11_container_manager.h"
#include "pkcs11/storage/pkcs11_standalone_cert_manager.h"

namespace vt {

namespace {

// The card gets a moment before a certificate's container is looked up or
// made, and a failed attempt one retry.
constexpr std::chrono::milliseconds CERTIFICATE_SETTLE{100};
constexpr std::size_t CONTAINER_NAME_LABEL_MAX = 38;

// The container is missing rather than the card failing: no name, or no free slot.
bool no_container(CK_RV rv) { return rv == VR_NO_SUCH_CONTAINER || rv == CKR_DEVICE_MEMORY; }

}  // namespace

CK_RV pkcs11_container_manager::store_container_certificate(pkcs11_object& object) {
  std::span<const std::uint8_t> der;
  if (CK_RV rv = fields::read_bytes(object, CKA_VALUE, pkcs11_card_store::CERT_READ_MAX, der); rv != CKR_OK)
    return rv == CKR_BUFFER_TOO_SMALL ? CKR_ATTRIBUTE_VALUE_INVALID : rv;
  const unsigned spec = fields::key_spec(object);
  if (CK_RV rv = check_info_fields(object); rv != CKR_OK) return rv;
  const auto label = fields::bytes_or_empty(object, CKA_LABEL);
  const auto id = fields::bytes_or_empty(object, CKA_ID);

  std::this_thread::sleep_for(CERTIFICATE_SETTLE);
  pkcs11_container* container = nullptr;
  CK_RV rv = find_or_create_container(object, container);
  if (rv != CKR_OK && !no_container(rv)) rv = find_or_create_container(object, container);
  if (rv != CKR_OK) {
    // Bound to a container, it has an ID and a label a standalone file would
    // lose: without a container (no free slot: CKR_DEVICE_MEMORY) it is refused.
    if (object.has_attribute(CKA_CONTAINER_NAME)) return rv;
    return standalone_.store_object(object);
  }
  if (!object.has_attribute(CKA_ID)) return CKR_ATTRIBUTE_TYPE_INVALID;

  if (const card_result r = store_.store_container_certificate(container->index(), spec, der); r != CARD_OK)
    return r;
  container_info_record info;
  if (const card_result r = store_.read_container_info_record(container->index(), info); r != CARD_OK) return r;
  if (!info.has_magic()) info = container_info_record::make_default();
  cert_info& stored = info.certificate(spec);
  for (const record_flag& f : CERTIFICATE_FLAGS) {
    stored.flags = (stored.flags & ~f.bit) | bit_for(f, object.is_true(f.type));
  }
  // An empty CKA_ID comes back empty, not as the container's name.
  stored.flags = (stored.flags & ~CERT_FLAG_NO_ID) | (id.empty() ? CERT_FLAG_NO_ID : 0);
  const std::string& name = container->name();
  if (!label.empty()) {
    stored.set_label(label);
  } else if (!name.empty() && name.size() <= CONTAINER_NAME_LABEL_MAX) {
    std::vector<std::uint8_t> text(name.begin(), name.end());
    text.push_back(0);
    stored.set_label(text);
    fields::set_bytes(object, CKA_LABEL, text);  // as a load gives it back
  }
  info.set_id(spec, id);
  return store_.write_container_info_record(container->index(), info);
}

CK_RV pkcs11_container_manager::read_container_certificate(pkcs11_object& object) {
  const unsigned spec = fields::key_spec(object);
  pkcs11_container* container = nullptr;
  if (CK_RV rv = find_container_of_object(object, container); rv != CKR_OK) return rv;
  std::vector<std::uint8_t> der;
  if (const card_result r = store_.read_container_certificate(container->index(), spec, der); r != CARD_OK)
    return r;
  set_certificate_value(object, der);
  // A label the certificate already has is its own; only a missing one is
  // taken from the container.
  if (fields::bytes_or_empty(object, CKA_LABEL).empty()) fields::set_text(object, CKA_LABEL, container->name());
  object.set_ulong(CKA_KEY_SPEC, spec);
  apply_certificate_fields(object, der);
  return CKR_OK;
}

CK_RV pkcs11_container_manager::delete_container_certificate(const pkcs11_object& object) {
  pkcs11_container* container = nullptr;
  if (CK_RV rv = find_container_of_object(object, container); rv != CKR_OK) return rv;
  return store_.delete_container_certificate(container->index(), fields::key_spec(object));
}

}  // namespace vt
