// pkcs11_object: one PKCS#11 object in memory, a session object or a token
// object read from the card. It owns its attribute records and the template
// checker of its class, and caches its class.
//
// Ownership: `build_object` hands out a unique_ptr (one holder); the token's
// object list keeps objects as shared_ptr, so a holder that needs an object
// beyond one call keeps it alive after the list dropped it. Handles come from
// one process-wide counter that starts at 1000 and never repeats, so a
// dropped object's handle is never found again.
#pragma once

#include <memory>
#include <optional>

#include "pkcs11/objects/pkcs11_access.h"
#include "pkcs11/objects/pkcs11_attribute_mgr.h"

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object_verifier;

class pkcs11_object final {
 public:
  // A new, empty object with the next handle and no class.
  pkcs11_object();
  ~pkcs11_object();
  pkcs11_object(const pkcs11_object&) = delete;
  pkcs11_object& operator=(const pkcs11_object&) = delete;

  [[nodiscard]] CK_OBJECT_HANDLE handle() const { return handle_; }
  // Session that created the object; 0 for objects loaded from the card.
  [[nodiscard]] CK_SESSION_HANDLE creator() const { return creator_; }
  void set_creator(CK_SESSION_HANDLE session) { creator_ = session; }

  // CKA_CLASS, read once and cached; CK_UNAVAILABLE_INFORMATION without one.
  [[nodiscard]] CK_OBJECT_CLASS object_class() const;
  // Template checker of the class; null for a class without one.
  [[nodiscard]] const pkcs11_object_verifier* verifier() const { return verifier_.get(); }
  // Caches the class and makes its checker; false (and no checker) for a
  // class other than data, certificate, public, private or secret key.
  bool select_class(CK_OBJECT_CLASS object_class);

  [[nodiscard]] const pkcs11_attribute_mgr& attributes() const { return attributes_; }
  void set_attribute(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length);
  void set_flag(CK_ATTRIBUTE_TYPE type, bool on);
  void set_ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG number);
  // Removes the attribute (CKA_CLASS stays cached); false when it was absent.
  bool remove_attribute(CK_ATTRIBUTE_TYPE type) { return attributes_.erase(type); }
  [[nodiscard]] bool has_attribute(CK_ATTRIBUTE_TYPE type) const { return attributes_.contains(type); }
  [[nodiscard]] const pkcs11_attribute* find_attribute(CK_ATTRIBUTE_TYPE type) const {
    return attributes_.find(type);
  }
  // Boolean attribute: nullopt when absent.
  [[nodiscard]] std::optional<bool> flag(CK_ATTRIBUTE_TYPE type) const;
  // Boolean attribute, absent counting as false.
  [[nodiscard]] bool is_true(CK_ATTRIBUTE_TYPE type) const { return flag(type).value_or(false); }

  // Fills a C_GetAttributeValue template from the records: per entry a size
  // query, a copy, or CK_UNAVAILABLE_INFORMATION with CKR_ATTRIBUTE_TYPE_INVALID
  // (absent) or CKR_BUFFER_TOO_SMALL. With hide_sensitive, sensitive types of a
  // sensitive object give CKR_ATTRIBUTE_SENSITIVE. Every entry is processed;
  // the result is that of the last failing entry.
  CK_RV get_attributes(CK_ATTRIBUTE* entries, CK_ULONG n, bool hide_sensitive = false) const;

  [[nodiscard]] pkcs11_object_kind kind() const;
  [[nodiscard]] bool is_token_object() const { return is_true(CKA_TOKEN); }
  // A private key that stands for a key pair the card holds: read from the
  // card, made or stored there, or a copy of such a key. Only these reach
  // the card's private-key operations; attributes alone (a container name
  // in a template) never make a key one.
  [[nodiscard]] bool is_card_held() const { return card_held_; }
  void set_card_held() { card_held_ = true; }
  // CKA_SENSITIVE true, or CKA_EXTRACTABLE present and false.
  [[nodiscard]] bool is_sensitive() const;
  [[nodiscard]] bool may_modify(pkcs11_access_level level) const { return access_may_modify(level, kind()); }
  [[nodiscard]] bool may_read(pkcs11_access_level level) const { return access_may_read(level, kind()); }

  // A key usage test: CKR_OK when the attribute is exactly one byte equal to
  // `expected`; the read error when it is absent or over 256 bytes; else
  // CKR_KEY_TYPE_INCONSISTENT.
  [[nodiscard]] CK_RV test_flag(CK_ATTRIBUTE_TYPE type, CK_BYTE expected) const;

  // A new object (next handle, no creator) with copies of every record and
  // the checker of its class.
  [[nodiscard]] std::unique_ptr<pkcs11_object> clone_attributes() const;

  // Sum over the records of value length + 8 (C_GetObjectSize).
  [[nodiscard]] CK_ULONG object_size() const { return attributes_.flat_size(); }

  // Flat attribute buffer (see pkcs11_attribute_mgr). Import appends the
  // records, then rereads CKA_CLASS and rebuilds the checker: CKR_OK, or
  // CKR_ATTRIBUTE_TYPE_INVALID when the object has no class. *length is the
  // buffer size in and the bytes consumed out.
  CK_RV export_attributes(CK_BYTE* buffer, CK_ULONG* length) const {
    return attributes_.export_flat(buffer, length);
  }
  CK_RV import_attributes(const CK_BYTE* buffer, CK_ULONG* length);

 private:
  pkcs11_attribute_mgr attributes_;
  std::unique_ptr<pkcs11_object_verifier> verifier_;
  CK_OBJECT_HANDLE handle_;
  CK_SESSION_HANDLE creator_ = 0;
  bool card_held_ = false;
  mutable CK_OBJECT_CLASS class_ = CK_UNAVAILABLE_INFORMATION;
};

}  // namespace vt
