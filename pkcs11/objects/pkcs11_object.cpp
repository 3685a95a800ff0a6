/*
 * Holds one PKCS#11 object's attribute records and derives from them its class, kind, sensitivity
 * and access checks. Each new object takes the next handle from a process-wide atomic counter.
 * select_class caches the class and replaces the verifier, so every path that fills the CKA_CLASS
 * record (a build, a clone, an import) calls it afterwards. get_attributes and test_flag only read
 * records. clone_attributes and import_attributes copy records in and then rebuild the verifier
 * from the copied CKA_CLASS.
 */
#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <optional>
#include <span>

#include "pkcs11/objects/pkcs11_object.h"

#include "pkcs11/objects/pkcs11_attribute_types.h"
#include "pkcs11/objects/pkcs11_object_verifier.h"

namespace vt {

namespace {

// Object handles: one counter for the whole process, never reused.
std::atomic<CK_OBJECT_HANDLE> next_handle{1000};

}  // namespace

// fetch_add returns the old value, so the first object gets 1000 and the counter moves to 1001;
// concurrent constructions still each get a distinct handle.
pkcs11_object::pkcs11_object() : handle_(next_handle.fetch_add(1)) {}

pkcs11_object::~pkcs11_object() = default;

CK_OBJECT_CLASS pkcs11_object::object_class() const {
  // The class is cached on first successful read, so a later change to the CKA_CLASS record is not
  // seen until select_class runs again; while no record exists the sentinel stays and the lookup
  // repeats on each call.
  if (class_ == CK_UNAVAILABLE_INFORMATION) {
    if (const auto* record = attributes_.find(CKA_CLASS)) class_ = record->as_ulong();
  }
  return class_;
}

bool pkcs11_object::select_class(CK_OBJECT_CLASS object_class) {
  class_ = object_class;
  // The previous verifier is replaced even when make_object_verifier returns null, while class_
  // keeps the given class either way.
  verifier_ = make_object_verifier(object_class, *this);
  return verifier_ != nullptr;
}

void pkcs11_object::set_attribute(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length) {
  attributes_.set(type, data, length);
}

void pkcs11_object::set_flag(CK_ATTRIBUTE_TYPE type, bool on) {
  const CK_BBOOL b = on ? CK_TRUE : CK_FALSE;
  attributes_.set(type, &b, sizeof b);
}

void pkcs11_object::set_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG number) {
  attributes_.set(type, &number, sizeof number);
}

std::optional<bool> pkcs11_object::flag(CK_ATTRIBUTE_TYPE type) const {
  if (const auto* record = attributes_.find(type)) return record->is_true();
  return std::nullopt;
}

CK_RV pkcs11_object::get_attributes(CK_ATTRIBUTE* entries, CK_ULONG n, bool hide_sensitive) const {
  if (entries == nullptr && n > 0) return CKR_ARGUMENTS_BAD;
  // Decided once for the whole template: without hide_sensitive, or for an object that is not
  // sensitive, every type held is revealed.
  const bool sensitive = hide_sensitive && is_sensitive();
  CK_RV rv = CKR_OK;
  for (CK_ULONG i = 0; i < n; ++i) {
    CK_ATTRIBUTE& entry = entries[i];
    const pkcs11_attribute* record = attributes_.find(entry.type);
    // A failing entry does not stop the loop and rv keeps the last failure, e.g. an absent type at
    // entry 0 and a short buffer at entry 2 give CKR_BUFFER_TOO_SMALL.
    if (record == nullptr) {
      entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_TYPE_INVALID;
    } else if (sensitive && is_sensitive_attribute(entry.type)) {
      entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_ATTRIBUTE_SENSITIVE;
    } else if (entry.pValue == nullptr) {
      entry.ulValueLen = record->length();
    } else if (entry.ulValueLen < record->length()) {
      entry.ulValueLen = CK_UNAVAILABLE_INFORMATION;
      rv = CKR_BUFFER_TOO_SMALL;
    } else {
      std::ranges::copy(record->bytes(), static_cast<CK_BYTE*>(entry.pValue));
      entry.ulValueLen = record->length();
    }
  }
  return rv;
}

pkcs11_object_kind pkcs11_object::kind() const {
  const bool token = is_true(CKA_TOKEN);
  const bool priv = is_true(CKA_PRIVATE);
  if (token) return priv ? pkcs11_object_kind::token_private : pkcs11_object_kind::token_public;
  return priv ? pkcs11_object_kind::session_private : pkcs11_object_kind::session_public;
}

bool pkcs11_object::is_sensitive() const {
  // An absent CKA_EXTRACTABLE does not make the object sensitive; only a stored false does.
  return is_true(CKA_SENSITIVE) || flag(CKA_EXTRACTABLE) == false;
}

CK_RV pkcs11_object::test_flag(CK_ATTRIBUTE_TYPE type, CK_BYTE expected) const {
  // Judged as a read into a 256-byte buffer would be, without copying the value.
  constexpr CK_ULONG read_buffer = 256;
  const pkcs11_attribute* record = attributes_.find(type);
  if (record == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  // Checked before the value, so a 300-byte value gives CKR_BUFFER_TOO_SMALL while a 2-byte one
  // gives CKR_KEY_TYPE_INCONSISTENT.
  if (record->length() > read_buffer) return CKR_BUFFER_TOO_SMALL;
  if (record->length() != 1 || record->bytes()[0] != expected) return CKR_KEY_TYPE_INCONSISTENT;
  return CKR_OK;
}

std::unique_ptr<pkcs11_object> pkcs11_object::clone_attributes() const {
  auto copy = std::make_unique<pkcs11_object>();
  for (const auto& record : attributes_) {
    const auto bytes = record.bytes();
    copy->attributes_.append(record.type(), bytes.data(), record.length());
  }
  // The copy's cached class is still the sentinel, so object_class reads the copied CKA_CLASS
  // record; the copy has a new handle and creator 0, but card_held_ carries over.
  copy->select_class(copy->object_class());
  copy->card_held_ = card_held_;
  return copy;
}

CK_RV pkcs11_object::import_attributes(const CK_BYTE* buffer, CK_ULONG* length) {
  if (length == nullptr || (buffer == nullptr && *length > 0)) return CKR_ARGUMENTS_BAD;
  *length = attributes_.import_flat(std::span<const CK_BYTE>(buffer, *length));
  const auto* record = attributes_.find(CKA_CLASS);
  // Without a CKA_CLASS record the earlier verifier and cached class are kept, though the records
  // were already appended.
  if (record == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  select_class(record->as_ulong());
  return CKR_OK;
}

}  // namespace vt
