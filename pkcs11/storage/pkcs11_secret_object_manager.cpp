#include "pkcs11/storage/pkcs11_secret_object_manager.h"

#include <array>
#include <span>

#include "cardos/card_result.h"
#include "pkcs11/objects/pkcs11_object_builder.h"
#include "pkcs11/objects/pkcs11_object_list.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/storage/object_fields.h"
#include "pkcs11/storage/pkcs11_card_store.h"

namespace vt {

namespace {

struct flag_bit {
  CK_ATTRIBUTE_TYPE type;
  std::uint32_t bit;
};

constexpr std::array FLAG_BITS{
    flag_bit{CKA_PRIVATE, SECRET_FLAG_PRIVATE},
    flag_bit{CKA_MODIFIABLE, SECRET_FLAG_MODIFIABLE},
    flag_bit{CKA_DERIVE, SECRET_FLAG_DERIVE},
    flag_bit{CKA_LOCAL, SECRET_FLAG_LOCAL},
    flag_bit{CKA_ENCRYPT, SECRET_FLAG_ENCRYPT},
    flag_bit{CKA_DECRYPT, SECRET_FLAG_DECRYPT},
    flag_bit{CKA_SIGN, SECRET_FLAG_SIGN},
    flag_bit{CKA_VERIFY, SECRET_FLAG_VERIFY},
    flag_bit{CKA_WRAP, SECRET_FLAG_WRAP},
    flag_bit{CKA_UNWRAP, SECRET_FLAG_UNWRAP},
    flag_bit{CKA_EXTRACTABLE, SECRET_FLAG_EXTRACTABLE},
    flag_bit{CKA_ALWAYS_SENSITIVE, SECRET_FLAG_ALWAYS_SENSITIVE},
    flag_bit{CKA_NEVER_EXTRACTABLE, SECRET_FLAG_NEVER_EXTRACTABLE},
    flag_bit{CKA_TRUSTED, SECRET_FLAG_TRUSTED},
};

// Values the record cannot hold whole are refused, not cut.
CK_RV bounded(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, std::size_t max,
              std::span<const std::uint8_t>& out) {
  const CK_RV rv = fields::read_bytes(object, type, max, out);
  return rv == CKR_BUFFER_TOO_SMALL ? CKR_ATTRIBUTE_VALUE_INVALID : rv;
}

// The record of a key. Every attribute it stores must be present.
CK_RV make_record(const pkcs11_object& object, secret_key_record& record) {
  record = secret_key_record{};
  std::span<const std::uint8_t> label, id;
  if (CK_RV rv = bounded(object, CKA_LABEL, fields::READ_MAX, label); rv != CKR_OK) return rv;
  if (CK_RV rv = bounded(object, CKA_ID, secret_key_record::ID_FIELD, id); rv != CKR_OK) return rv;
  CK_ULONG key_type = 0, mechanism = 0, slot = 0;
  if (CK_RV rv = fields::read_ulong(object, CKA_KEY_TYPE, key_type); rv != CKR_OK) return rv;
  if (CK_RV rv = fields::read_ulong(object, CKA_KEY_GEN_MECHANISM, mechanism); rv != CKR_OK) return rv;
  if (CK_RV rv = fields::read_ulong(object, CKA_SECRET_SLOT, slot); rv != CKR_OK) return rv;
  for (const flag_bit& f : FLAG_BITS) {
    bool on = false;
    if (CK_RV rv = fields::read_flag(object, f.type, on); rv != CKR_OK) return rv;
    if (on) record.flags |= f.bit;
  }
  const auto value = fields::bytes_or_empty(object, CKA_VALUE);
  if (value.size() > secret_key_record::KEY_FIELD) return CKR_ATTRIBUTE_VALUE_INVALID;
  record.set_label(label);  // cut to 63 bytes
  record.set_id(id);
  record.key_type = static_cast<std::uint32_t>(key_type);
  record.set_key(value);
  record.index = static_cast<std::uint32_t>(slot);
  return CKR_OK;
}

}  // namespace

CK_RV pkcs11_secret_object_manager::store_object(pkcs11_object& object) {
  secret_key_record record;
  if (CK_RV rv = make_record(object, record); rv != CKR_OK) return rv;
  if (const card_result r = store_.add_secret_record(record); r != CARD_OK) return r;
  object.set_ulong(CKA_SECRET_SLOT, record.index);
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
    for (const flag_bit& f : FLAG_BITS) object->set_flag(f.type, (record->flags & f.bit) != 0);
    object->set_ulong(CKA_SECRET_SLOT, record->index);
    if (!record->key().empty()) {
      fields::set_bytes(*object, CKA_VALUE, record->key());
      object->set_ulong(CKA_VALUE_LEN, record->key().size());
    }
    objects_.add(std::move(object));
  }
  return CKR_OK;
}

CK_RV pkcs11_secret_object_manager::update_object(const pkcs11_object& object) {
  secret_key_record record;
  if (CK_RV rv = make_record(object, record); rv != CKR_OK) return rv;
  record.in_use = 1;
  return store_.update_secret_record(record);
}

CK_RV pkcs11_secret_object_manager::delete_object(const pkcs11_object& object) {
  secret_key_record record;
  if (CK_RV rv = make_record(object, record); rv != CKR_OK) return rv;
  return store_.delete_secret_record(record.index);
}

}  // namespace vt
