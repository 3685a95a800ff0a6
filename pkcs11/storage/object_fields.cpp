/*
 * Reads an object's attributes into the forms the card records need, and writes byte or text
 * values back, turning an absent or overlong value into a PKCS#11 return code. read_bytes holds
 * the single length check: read_record_field and container_name both go through it, so all bounded
 * reads agree on what "too long" means. Failed reads that produce a span or a string empty it
 * first, while read_flag and read_ulong leave `out` as it was.
 */
#include "pkcs11/storage/object_fields.h"

#include <algorithm>

#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/storage/card_layout.h"

namespace vt::fields {

CK_RV read_bytes(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, std::size_t max,
                 std::span<const std::uint8_t>& out) {
  // Emptied first, so every failing return gives an empty span and never an older view.
  out = {};
  const pkcs11_attribute* record = object.find_attribute(type);
  if (record == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  // The test is strictly greater, so a value of exactly `max` bytes passes: 256 bytes against
  // READ_MAX is accepted and 257 is refused.
  if (record->length() > max) return CKR_BUFFER_TOO_SMALL;
  out = record->bytes();
  return CKR_OK;
}

CK_RV read_record_field(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, std::size_t max,
                        std::span<const std::uint8_t>& out) {
  const CK_RV rv = read_bytes(object, type, max, out);
  // Only the too-long case is remapped; an absent attribute still reports
  // CKR_ATTRIBUTE_TYPE_INVALID.
  return rv == CKR_BUFFER_TOO_SMALL ? CKR_ATTRIBUTE_VALUE_INVALID : rv;
}

CK_RV read_flag(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, bool& out) {
  const auto value = object.flag(type);
  // An empty result means the attribute is absent; `out` then keeps whatever value the caller had
  // in it.
  if (!value) return CKR_ATTRIBUTE_TYPE_INVALID;
  out = *value;
  return CKR_OK;
}

CK_RV read_ulong(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, CK_ULONG& out) {
  const pkcs11_attribute* record = object.find_attribute(type);
  if (record == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  out = record->as_ulong();
  return CKR_OK;
}

std::span<const std::uint8_t> bytes_or_empty(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type) {
  const pkcs11_attribute* record = object.find_attribute(type);
  return record != nullptr ? record->bytes() : std::span<const std::uint8_t>{};
}

unsigned key_spec(const pkcs11_object& object) {
  const pkcs11_attribute* record = object.find_attribute(CKA_KEY_SPEC);
  // An absent attribute counts as layout::KEY_SPEC_SIGNATURE; a present one is narrowed from
  // CK_ULONG to unsigned.
  return record != nullptr ? static_cast<unsigned>(record->as_ulong()) : layout::KEY_SPEC_SIGNATURE;
}

CK_RV container_name(const pkcs11_object& object, std::string& name) {
  name.clear();
  std::span<const std::uint8_t> bytes;
  // A name longer than READ_MAX fails here, and since `name` was cleared first, the caller gets an
  // empty string with the error.
  if (CK_RV rv = read_bytes(object, CKA_CONTAINER_NAME, READ_MAX, bytes); rv != CKR_OK) return rv;
  // The name stops at the first zero byte, so a zero-padded field yields only the text before the
  // padding; with no zero byte, the whole value is used.
  const auto end = std::find(bytes.begin(), bytes.end(), std::uint8_t{0});
  name.assign(bytes.begin(), end);
  return CKR_OK;
}

CK_ULONG ulong_or(const pkcs11_object& object, CK_ATTRIBUTE_TYPE type, CK_ULONG fallback) {
  const pkcs11_attribute* record = object.find_attribute(type);
  return record != nullptr ? record->as_ulong() : fallback;
}

void set_bytes(pkcs11_object& object, CK_ATTRIBUTE_TYPE type, std::span<const std::uint8_t> value) {
  object.set_attribute(type, value.data(), static_cast<CK_ULONG>(value.size()));
}

void set_text(pkcs11_object& object, CK_ATTRIBUTE_TYPE type, std::string_view text) {
  object.set_attribute(type, text.data(), static_cast<CK_ULONG>(text.size()));
}

}  // namespace vt::fields
