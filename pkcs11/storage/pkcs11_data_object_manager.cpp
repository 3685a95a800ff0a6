/*
 * Keeps the token's data objects on the card, one record each for label, application, object ID,
 * flags and value size, with the value in a file of its own. make_record rejects what the record
 * or a 16-bit file size cannot hold before anything is written. Writes put the value before the
 * record. load_objects builds objects without their values, which read_value fetches later using
 * CKA_DATA_SLOT and CKA_VALUE_LEN.
 */
#include "pkcs11/storage/pkcs11_data_object_manager.h"

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "cardos/card_bytes.h"
#include "cardos/card_result.h"
#include "pkcs11/objects/pkcs11_object_builder.h"
#include "pkcs11/objects/pkcs11_object_list.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/storage/object_fields.h"
#include "pkcs11/storage/pkcs11_card_store.h"

namespace vt {

namespace {

constexpr std::size_t VALUE_MAX = 0xFFFF;  // a card file's 16-bit size

// The record of an object, checked against what its fields hold.
CK_RV make_record(const pkcs11_object& object, data_object_record& record) {
  // Reset first so that no field of an earlier record survives into this one.
  record = data_object_record{};
  std::span<const std::uint8_t> label;
  // Any result but CKR_OK or CKR_ATTRIBUTE_TYPE_INVALID is returned as is; the latter lets an
  // object without a label still get a record.
  if (CK_RV rv = fields::read_record_field(object, CKA_LABEL, data_object_record::TEXT_FIELD, label);
      rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID)
    return rv;
  const auto application = fields::bytes_or_empty(object, CKA_APPLICATION);
  const auto oid = fields::bytes_or_empty(object, CKA_OBJECT_ID);
  const auto value = fields::bytes_or_empty(object, CKA_VALUE);
  // All sizes are checked before any field is set; an empty value passes and gives value_size 0.
  if (application.size() > data_object_record::TEXT_FIELD || oid.size() > data_object_record::OBJECT_ID_FIELD ||
      value.size() > VALUE_MAX)
    return CKR_ATTRIBUTE_VALUE_INVALID;
  record.set_label(label);
  record.set_application(application);
  record.set_object_id(oid);
  if (object.is_true(CKA_PRIVATE)) record.flags |= DATA_FLAG_PRIVATE;
  // An object without CKA_MODIFIABLE counts as modifiable, while CKA_PRIVATE must be present and
  // true to set its flag.
  if (object.flag(CKA_MODIFIABLE).value_or(true)) record.flags |= DATA_FLAG_MODIFIABLE;
  record.value_size = static_cast<std::uint32_t>(value.size());
  return CKR_OK;
}

bool data_slot(const pkcs11_object& object, std::uint32_t& index) {
  // An absent CKA_DATA_SLOT yields CK_UNAVAILABLE_INFORMATION, above any slot count, so it fails
  // like an out-of-range index: with 16 slots, 15 passes and 16 fails.
  const CK_ULONG slot = fields::ulong_or(object, CKA_DATA_SLOT, CK_UNAVAILABLE_INFORMATION);
  if (slot >= DATA_OBJECT_FILE.slots) return false;
  index = static_cast<std::uint32_t>(slot);
  return true;
}

}  // namespace

CK_RV pkcs11_data_object_manager::store_object(pkcs11_object& object) {
  data_object_record record;
  if (CK_RV rv = make_record(object, record); rv != CKR_OK) return rv;
  // The file is made with the value's size and filled before the record
  // that lists it is written.
  const auto value = fields::bytes_or_empty(object, CKA_VALUE);
  // The card result is returned as the CK_RV; index and file name are taken from the record after
  // this call.
  if (const card_result r = store_.add_data_record(record, value); r != CARD_OK) return r;
  object.set_ulong(CKA_DATA_SLOT, record.index);
  fields::set_text(object, CKA_CERT_FILE, std::string(record.file_name_text()));
  object.set_ulong(CKA_VALUE_LEN, record.value_size);
  return CKR_OK;
}

CK_RV pkcs11_data_object_manager::load_objects() {
  if (const card_result r = store_.load_data_records(); r != CARD_OK) return r;
  store_.rewind_data_records();
  while (const data_object_record* record = store_.next_data_record()) {
    // Records already standing as a data object in the list are skipped, so loading twice never
    // duplicates an object.
    if (slot_listed(CKO_DATA, CKA_DATA_SLOT, record->index)) continue;
    std::shared_ptr<pkcs11_object> object = build_object(0, CKO_DATA, nullptr, 0);
    if (!object) return CKR_GENERAL_ERROR;  // the classes here always build
    fields::set_bytes(*object, CKA_LABEL, record->label_bytes());
    object->set_flag(CKA_PRIVATE, record->is_private());
    object->set_flag(CKA_MODIFIABLE, (record->flags & DATA_FLAG_MODIFIABLE) != 0);
    object->set_flag(CKA_TOKEN, true);
    fields::set_bytes(*object, CKA_APPLICATION, record->application_bytes());
    fields::set_bytes(*object, CKA_OBJECT_ID, record->object_id_bytes());
    // Only the length is set, not CKA_VALUE: read_value fetches the value from the card when the
    // object is completed.
    object->set_ulong(CKA_VALUE_LEN, record->value_size);
    object->set_ulong(CKA_DATA_SLOT, record->index);
    fields::set_text(*object, CKA_CERT_FILE, layout::data_value_name(record->index, record->is_private()));
    objects_.add(std::move(object));
  }
  return CKR_OK;
}

CK_RV pkcs11_data_object_manager::read_value(pkcs11_object& object) {
  if (!fields::bytes_or_empty(object, CKA_VALUE).empty()) return CKR_OK;
  const CK_ULONG length = fields::ulong_or(object, CKA_VALUE_LEN, 0);
  if (length == 0) return CKR_OK;
  std::uint32_t index = 0;
  if (!data_slot(object, index) || length > VALUE_MAX) return CKR_ATTRIBUTE_VALUE_INVALID;
  std::vector<std::uint8_t> value(length);
  std::size_t read = 0;
  card_result r = store_.read_data_value(index, object.is_true(CKA_PRIVATE), value, read);
  // A value shorter than its record says is no value: taken for one, it
  // would be written back cut short by the next change of the object.
  if (r == CARD_OK && read != length) r = CARD_WRONG_SIZE;
  if (r == CARD_OK) fields::set_bytes(object, CKA_VALUE, value);
  // The buffer is wiped on every path, also after a failed or short read.
  wipe(value);
  return r;
}

CK_RV pkcs11_data_object_manager::update_object(pkcs11_object& object) {
  data_object_record record;
  if (CK_RV rv = make_record(object, record); rv != CKR_OK) return rv;
  if (!data_slot(object, record.index)) return CKR_ATTRIBUTE_VALUE_INVALID;
  // The name is derived again from index and privacy, so it follows the object's current
  // CKA_PRIVATE.
  record.set_file_name(layout::data_value_name(record.index, record.is_private()));
  // The store keeps file and value the same size (a new size gets a new file).
  if (const card_result r =
          store_.write_data_value(record.index, record.is_private(), fields::bytes_or_empty(object, CKA_VALUE));
      r != CARD_OK)
    return r;
  // The record is written only after the value, so its size never describes a value that failed to
  // be written.
  if (const card_result r = store_.update_data_record(record); r != CARD_OK) return r;
  object.set_ulong(CKA_VALUE_LEN, record.value_size);
  return CKR_OK;
}

CK_RV pkcs11_data_object_manager::delete_object(const pkcs11_object& object) {
  std::uint32_t index = 0;
  if (!data_slot(object, index)) return CKR_ATTRIBUTE_VALUE_INVALID;
  // Only the slot is needed; the card result is returned unmapped.
  return store_.delete_data_record(index);
}

}  // namespace vt
