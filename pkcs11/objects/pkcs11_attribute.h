// One attribute record of an object: its type and an owned copy of its value.
// Values may be key material, so every buffer is wiped before it is freed.
#pragma once

#include <span>
#include <vector>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_attribute {
 public:
  // A null data pointer stores an empty value (integer types: zero).
  pkcs11_attribute(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length);
  pkcs11_attribute(const pkcs11_attribute& other);
  pkcs11_attribute& operator=(const pkcs11_attribute&) = delete;
  ~pkcs11_attribute();

  [[nodiscard]] CK_ATTRIBUTE_TYPE type() const { return type_; }
  [[nodiscard]] CK_ULONG length() const { return static_cast<CK_ULONG>(bytes_.size()); }
  [[nodiscard]] std::span<const CK_BYTE> bytes() const { return bytes_; }

  // Replaces the value. Integer types keep exactly sizeof(CK_ULONG) bytes:
  // a shorter value is zero-padded, a longer one cut.
  void assign(const void* data, CK_ULONG length);

  // First byte non-zero (a CK_BBOOL true); an empty value is false.
  [[nodiscard]] bool is_true() const { return !bytes_.empty() && bytes_[0] != 0; }

  // The value as an integer (zero-padded or cut to CK_ULONG width).
  [[nodiscard]] CK_ULONG as_ulong() const;

 private:
  CK_ATTRIBUTE_TYPE type_;
  std::vector<CK_BYTE> bytes_;
};

}  // namespace vt
