/*
 * Stores one attribute value as an owned byte vector. Integer types are normalised to exactly one
 * CK_ULONG, and the old bytes are wiped whenever a value is replaced or destroyed.
 */
#include "pkcs11/objects/pkcs11_attribute.h"

#include <algorithm>
#include <cstring>

#include <mbedtls/platform_util.h>

#include "pkcs11/objects/pkcs11_attribute_types.h"

namespace vt {

namespace {

void wipe(std::vector<CK_BYTE>& bytes) {
  if (!bytes.empty()) mbedtls_platform_zeroize(bytes.data(), bytes.size());
}

}  // namespace

pkcs11_attribute::pkcs11_attribute(CK_ATTRIBUTE_TYPE type, const void* data, CK_ULONG length)
    : type_(type) {
  assign(data, length);
}

pkcs11_attribute::pkcs11_attribute(const pkcs11_attribute& other)
    : type_(other.type_), bytes_(other.bytes_) {}

pkcs11_attribute::~pkcs11_attribute() { wipe(bytes_); }

void pkcs11_attribute::assign(const void* data, CK_ULONG length) {
  // A null pointer counts as zero length, whatever length is passed with it.
  const CK_ULONG given = data != nullptr ? length : 0;
  // With an 8-byte CK_ULONG, a 4-byte integer input is copied into 8 zeroed bytes and a 16-byte
  // one is cut to 8.
  const CK_ULONG stored = is_ulong_attribute(type_) ? CK_ULONG{sizeof(CK_ULONG)} : given;
  std::vector<CK_BYTE> fresh(stored, 0);
  if (given > 0) std::memcpy(fresh.data(), data, std::min(given, stored));
  // The new buffer is built in full before the old one is wiped and replaced, so bytes_ never
  // holds a half-written value.
  wipe(bytes_);
  bytes_ = std::move(fresh);
}

CK_ULONG pkcs11_attribute::as_ulong() const {
  CK_ULONG out = 0;
  // Bytes are copied from the start of the value, so a 2-byte value fills only the first 2 bytes
  // of out in memory order.
  if (!bytes_.empty()) std::memcpy(&out, bytes_.data(), std::min(bytes_.size(), sizeof out));
  return out;
}

}  // namespace vt
