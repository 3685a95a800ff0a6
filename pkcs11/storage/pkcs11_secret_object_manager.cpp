/*
 * Keeps the token's secret keys on the card as records holding label, ID, key type, mechanism,
 * flags, slot and, when known here, the key bytes. make_record builds a record from an object and
 * demands every attribute it stores; store_object, update_object and delete_object all go through
 * it. load_objects rebuilds objects from records, skipping slots already in the list.
 */
#include "pkcs11/storage/pkcs11_secret_object_manager.h"

#include <cstdint>
#include <limits>
#include <span>

#include "cardos/card_result.h"
#include "pkcs11/objects/pkcs11_object_builder.h"
#include "pkcs11/objects/pkcs11_object_list.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/storage/object_fields.h"
#include "pkcs11/storage/pkcs11_card_store.h"
#include "pkcs11/storage/secret_key_flags.h"

namespace vt {

namespace {

// The record of a key. Every attribute it stores must be present.
CK_RV make_record(const pkcs11_object& object, secret_key_record& record) {
  record = secret_key_record{};
  std::span<const std::uint8_t> label, id;
  // Each read returns its error as is: label, ID, key type, generation mechanism and secret slot
  // must all be present.
  if (CK_RV rv = fields::read_record_field(object, CKA_LABEL, secret_key_record::LABEL_MAX, label); rv != CKR_OK)
    return rv;
  if (CK_RV rv = fields::read_record_field(object, CKA_ID, secret_key_record::ID_FIELD, id); rv != CKR_OK) return rv;
  CK_ULONG key_type = 0, mechanism = 0, slot = 0;
  if (CK_RV rv = fields::read_ulong(object, CKA_KEY_TYPE, key_type); rv != CKR_OK) return rv;
  if (CK_RV rv = fields::read_ulong(object, CKA_KEY_GEN_MECHANISM, mechanism); rv != CKR_OK) return rv;
  if (CK_RV rv = fields::read_ulong(object, CKA_SECRET_SLOT, slot); rv != CKR_OK) return rv;
  if (CK_RV rv = flags_of(object, SECRET_KEY_FLAGS, record.flags); rv != CKR_OK) return rv;
  const auto value = fields::bytes_or_empty(object, CKA_VALUE);
  if (value.size() > secret_key_record::KEY_FIELD) return CKR_ATTRIBUTE_VALUE_INVALID;
  record.set_label(label);
  record.set_id(id);
  record.key_type = static_cast<std::uint32_t>(key_type);
  // The mechanism word held 0 before it kept how a local key was made, and
  // 0 makes no secret key: it reads as unknown.
  const auto made_by = static_cast<std::uint32_t>(mechanism);
  // Only a local key keeps its mechanism. An unavailable CKA_KEY_GEN_MECHANISM,
  // CK_UNAVAILABLE_INFORMATION, casts to 0xFFFFFFFF and is skipped, leaving the record's default.
  if (object.is_true(CKA_LOCAL) && made_by != std::numeric_limits<std::uint32_t>::max()) record.mechanism = made_by;
  record.set_key(value);
  // A key the card holds has no value here: its length is kept instead.
  if (value.empty()) record.held_length = static_cast<std::uint32_t>(fields::ulong_or(object, CKA_VALUE_LEN, 0));
  // For a new key the store may choose another slot: store_object copies record.index back to the
  // object after the add.
  record.index = static_cast<std::uint32_t>(slot);
  return CKR_OK;
}

}  // namespace

CK_RV pkcs11_secret_object_manager::store_object(pkcs11_object& object) {
  secret_key_record record;
  if (CK_RV rv = make_record(object, record); rv != CKR_OK) return rv;
  if (const card_result r = store_.add_secret_record(record); r != CARD_OK) return r;
  object.set_ulong(CKA_SECRET_SLOT, record.index);
  // As a load gives it back.
  object.set_ulong(CKA_MECHANISM_TYPE, record.mechanism);
  // CKA_VALUE_LEN is set only from bytes held here; a key held on the card keeps whatever length
  // the object gave.
  if (!record.key().empty()) object.set_ulong(CKA_VALUE_LEN, record.key().size());
  return CKR_OK;
}

CK_RV pkcs11_secret_object_manager::load_objects() {
  if (const card_result r = store_.load_secret_records(); r != CARD_OK) return r;
  store_.rewind_secret_records();
  while (const secret_key_record* record = store_.next_secret_record()) {
    if (slot_listed(CKO_SECRET_KEY, CKA_SECRET_SLOT, record->index)) continue;
    std::shared_ptr<pkcs11_object> object = build_object(0, CKO_SECRET_KEY, nullptr, 0);
    if (!object) return CKR_GENERAL_ERROR;  // the classes here always build
    fields::set_bytes(*object, CKA_LABEL, record->label_bytes());
    fields::set_bytes(*object, CKA_ID, record->id_bytes());
    object->set_flag(CKA_TOKEN, true);
    object->set_ulong(CKA_KEY_TYPE, record->key_type);
    object->set_ulong(CKA_MECHANISM_TYPE, record->mechanism);
    apply_flags(*object, SECRET_KEY_FLAGS, record->flags);
    // Mechanism 0 marks a record that kept no mechanism, so no CKA_KEY_GEN_MECHANISM is set for
    // it.
    if (object->is_true(CKA_LOCAL) && record->mechanism != 0)
      object->set_ulong(CKA_KEY_GEN_MECHANISM, record->mechanism);
    object->set_ulong(CKA_SECRET_SLOT, record->index);
    // Key bytes in the record come first; otherwise only the held length is reported, and neither
    // when it is 0.
    if (!record->key().empty()) {
      fields::set_bytes(*object, CKA_VALUE, record->key());
      object->set_ulong(CKA_VALUE_LEN, record->key().size());
    } else if (record->held_length != 0) {
      object->set_ulong(CKA_VALUE_LEN, record->held_length);
    }
    objects_.add(std::move(object));
  }
  return CKR_OK;
}

CK_RV pkcs11_secret_object_manager::update_object(const pkcs11_object& object) {
  secret_key_record record;
  if (CK_RV rv = make_record(object, record); rv != CKR_OK) return rv;
  // Marks the record in use, which make_record leaves at its default.
  record.in_use = 1;
  return store_.update_secret_record(record);
}

CK_RV pkcs11_secret_object_manager::delete_object(const pkcs11_object& object) {
  secret_key_record record;
  // The whole record is built, so deletion needs the same attributes as a store, though only the
  // index is used.
  if (CK_RV rv = make_record(object, record); rv != CKR_OK) return rv;
  return store_.delete_secret_record(record.index);
}

}  // namespace vt
