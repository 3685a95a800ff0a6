// pkcs11_token_ecdsa_handler: ECDSA on NIST P-256 and P-521 with the token's
// keys. Signing and key-pair generation run on the card; verification runs
// in mbed TLS (the point is checked to lie on the curve). Signatures are
// r ‖ s, each of the curve's coordinate length L (32 or 66 bytes).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_card_keys;
class pkcs11_mechanism_host;
class pkcs11_object;
struct card_key_place;

struct ec_key_curve {
  unsigned bits = 0;             // 256 or 521
  std::size_t coordinate = 0;    // L
  [[nodiscard]] std::size_t signature_size() const { return 2 * coordinate; }
};

class pkcs11_token_ecdsa_handler {
 public:
  explicit pkcs11_token_ecdsa_handler(pkcs11_mechanism_host* host) : host_(host) {}

  // The curve of a CKA_EC_PARAMS value: P-256 and P-521 by their DER object
  // identifiers, byte for byte; anything else CKR_ATTRIBUTE_VALUE_INVALID.
  static CK_RV curve_bits(std::span<const std::uint8_t> params, ec_key_curve& curve);
  // The curve of a key's CKA_EC_PARAMS (the read error when it has none).
  static CK_RV key_curve(const pkcs11_object& key, ec_key_curve& curve);

  // r ‖ s from the card over `data` as the hash (hash_id 0) or as the digest
  // of that hash. A null signature asks for the size.
  CK_RV ecdsa_sign(pkcs11_object& key, std::uint32_t hash_id, std::span<const std::uint8_t> data, CK_BYTE* signature,
                   CK_ULONG* signature_len);
  // CKA_EC_POINT may be the raw point 04 ‖ X ‖ Y or that point wrapped in a
  // DER OCTET STRING; any other form, or a point of another size than the
  // curve's, gives CKR_ATTRIBUTE_VALUE_INVALID. A point off the curve or a
  // signature that does not verify gives CKR_SIGNATURE_INVALID.
  CK_RV ecdsa_verify(pkcs11_object& key, std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature);

  // A new pair on the card for the public object's curve, in the container
  // the harmonised templates name; both objects get the point as
  // CKA_EC_POINT, DER-wrapped (ec_point.h).
  CK_RV ec_generate_pair(pkcs11_object& public_key, pkcs11_object& private_key);

 private:
  CK_RV make_ec_pair(pkcs11_card_keys& card, const card_key_place& place, const ec_key_curve& curve,
                     pkcs11_object& public_key, pkcs11_object& private_key);

  pkcs11_mechanism_host* host_;
};

}  // namespace vt
