// Unwrapped-key parsing: the DER bytes an unwrap yields (PKCS#1 or PKCS#8
// RSA private key, or anything else) turned into the components of a private
// key object. Success sets all eight components at their fixed sizes;
// failure leaves the object untouched.
#include <cstdint>
#include <span>

#include "fuzz/fuzz_input.h"
#include "pkcs11/mechanisms/unwrapped_rsa_key.h"
#include "pkcs11/objects/pkcs11_object.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vt::pkcs11_object key;
  const CK_RV rv = vt::rsa_private_key_from_der(std::span<const CK_BYTE>(data, size), key);
  if (rv != CKR_OK) {
    vt::fuzz::require(key.attributes().size() == 0);
    return 0;
  }
  const auto* modulus = key.find_attribute(CKA_MODULUS);
  vt::fuzz::require(modulus != nullptr && modulus->length() > 0);
  const CK_ULONG b = modulus->length();
  for (const CK_ATTRIBUTE_TYPE half : {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2, CKA_COEFFICIENT}) {
    const auto* a = key.find_attribute(half);
    vt::fuzz::require(a != nullptr && a->length() == b / 2);
  }
  const auto* d = key.find_attribute(CKA_PRIVATE_EXPONENT);
  const auto* e = key.find_attribute(CKA_PUBLIC_EXPONENT);
  vt::fuzz::require(d != nullptr && d->length() == b && e != nullptr && e->length() == 4);
  return 0;
}
