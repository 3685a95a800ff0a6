// The attribute list of one object, in insertion order. Setting a type that
// exists replaces its first record in place; a new type goes to the tail.
// Lookups return the first record of a type (an imported buffer may bring a
// type twice).
#pragma once

#include <cstddef>
#include <span>

#include "pkcs11/objects/pkcs11_attribute.h"
#include "pkcs11/common/pkcs11_node_list.h"

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_attribute_mgr {
 public:
  pkcs11_attribute_mgr() = default;
  pkcs11_attribute_mgr(const pkcs11_attribute_mgr&) = delete;
  pkcs11_attribute_mgr& operator=(const pkcs11_attribute_mgr&) = delete;

  void set(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length);
  // Appends a record even when the type is already present.
  void append(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length);
  // Removes the first record of the type; false when there is none.
  bool erase(CK_ATTRIBUTE_TYPE type);

  [[nodiscard]] const pkcs11_attribute* find(CK_ATTRIBUTE_TYPE type) const;
  [[nodiscard]] bool contains(CK_ATTRIBUTE_TYPE type) const { return find(type) != nullptr; }
  [[nodiscard]] std::size_t size() const { return records_.size(); }

  // Bytes the records take in the flat buffer: value length + 8 each.
  [[nodiscard]] CK_ULONG flat_size() const;

  // Flat buffer: per record a 32-bit little-endian type, a 32-bit
  // little-endian length and the value bytes, in list order.
  // A buffer shorter than flat_size() (or none) gives CKR_DATA_LEN_RANGE and
  // *length = flat_size(); otherwise *length = bytes written.
  CK_RV export_flat(CK_BYTE* buffer, CK_ULONG* length) const;
  // Appends every complete record; stops at the first one that runs past the
  // end. Returns the bytes consumed.
  CK_ULONG import_flat(std::span<const CK_BYTE> buffer);

  auto begin() const { return records_.begin(); }
  auto end() const { return records_.end(); }

 private:
  pkcs11_node_list<pkcs11_attribute> records_;
};

}  // namespace vt
