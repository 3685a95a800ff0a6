/*
 * Makes the two templates of a new key pair agree before generation. share copies an attribute
 * that only one half has to the other half. harmonise_key_pair fills attributes that both halves
 * lack with generated values, then asks the card where the pair goes. The steps run in a fixed
 * order, and an early error return leaves any attributes already set on both objects.
 */
#include "pkcs11/mechanisms/key_pair_templates.h"

#include <algorithm>
#include <array>
#include <string>

#include "cardos/strong_random.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/mechanisms/pkcs11_card_keys.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

// `n` random bytes as 2·n lowercase hexadecimal digits.
CK_RV random_hex(std::size_t n, std::string& out) {
  std::array<unsigned char, 16> bytes{};
  // More than 16 requested bytes, or a failing random source, gives CKR_FUNCTION_FAILED. Each byte
  // becomes two digits, high nibble first, so 0xa3 gives a3.
  if (n > bytes.size() || strong_random(std::span(bytes).first(n)) != 0) return CKR_FUNCTION_FAILED;
  static constexpr char digits[] = "0123456789abcdef";
  out.clear();
  for (std::size_t i = 0; i < n; ++i) {
    out.push_back(digits[bytes[i] >> 4]);
    out.push_back(digits[bytes[i] & 0x0F]);
  }
  return CKR_OK;
}

void copy_attribute(const pkcs11_object& from, pkcs11_object& to, CK_ATTRIBUTE_TYPE type) {
  // The record is used without a null check, because share calls this only from the half that has
  // the attribute.
  const auto* record = from.find_attribute(type);
  to.set_attribute(type, record->bytes().data(), record->length());
}

// Gives the half without the attribute the other half's value; true when
// both lack it.
bool share(pkcs11_object& a, pkcs11_object& b, CK_ATTRIBUTE_TYPE type) {
  const bool in_a = a.has_attribute(type), in_b = b.has_attribute(type);
  if (in_a && !in_b) copy_attribute(a, b, type);
  if (in_b && !in_a) copy_attribute(b, a, type);
  return !in_a && !in_b;
}

}  // namespace

CK_RV harmonise_key_pair(pkcs11_object& public_key, pkcs11_object& private_key, pkcs11_card_keys& card,
                         card_key_place& place, bool& created) {
  created = false;
  if (share(public_key, private_key, CKA_CONTAINER_NAME)) {
    std::string name;
    if (CK_RV rv = random_hex(10, name); rv != CKR_OK) return rv;
    name.insert(0, "cont_");
    public_key.set_attribute(CKA_CONTAINER_NAME, name.data(), static_cast<CK_ULONG>(name.size()));
    private_key.set_attribute(CKA_CONTAINER_NAME, name.data(), static_cast<CK_ULONG>(name.size()));
  }

  if (share(public_key, private_key, CKA_ID)) {
    std::string id;
    if (CK_RV rv = random_hex(16, id); rv != CKR_OK) return rv;
    public_key.set_attribute(CKA_ID, id.data(), static_cast<CK_ULONG>(id.size()));
    private_key.set_attribute(CKA_ID, id.data(), static_cast<CK_ULONG>(id.size()));
  } else if (!std::ranges::equal(public_key.find_attribute(CKA_ID)->bytes(),
                                 private_key.find_attribute(CKA_ID)->bytes())) {
    // This is reached only when both halves already had an ID, which share leaves untouched, so
    // differing values are refused rather than overwritten.
    return CKR_TEMPLATE_INCONSISTENT;
  }

  if (share(public_key, private_key, CKA_KEY_SPEC)) {
    public_key.set_ulong(CKA_KEY_SPEC, 2);
    private_key.set_ulong(CKA_KEY_SPEC, 2);
  }

  // A successful locate means the named container already exists. Otherwise locate_or_create makes
  // it, and created records that this call made it.
  if (card.locate(public_key, place) == CKR_OK) {
    // A place named outright that holds a key already is never written
    // over: refused before anything is sent to the card.
    return card.holds_key(place) ? CKR_TEMPLATE_INCONSISTENT : CKR_OK;
  }
  created = true;
  return card.locate_or_create(public_key, place);
}

}  // namespace vt
