/*
 * ECDSA over P-256 and P-521 for token keys. The curve is read from CKA_EC_PARAMS. Signing and
 * pair generation then go to the card through the pkcs11_card_keys the host supplies, while
 * verification runs locally in ec_verifier with mbed TLS. Pair generation harmonises the two
 * templates into a card key place, has the card make the pair and reads the public record back. It
 * then writes the same DER-wrapped point, key spec and container name into both objects. A token
 * key that lacks CKA_EC_POINT is completed from the card before it is verified.
 */
#include "pkcs11/mechanisms/pkcs11_token_ecdsa_handler.h"

#include <algorithm>
#include <array>
#include <vector>

#include <mbedtls/bignum.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>

#include "pkcs11/common/ec_curves.h"
#include "pkcs11/common/ec_point.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/mechanisms/key_pair_templates.h"
#include "pkcs11/mechanisms/pkcs11_card_keys.h"
#include "pkcs11/mechanisms/pkcs11_mechanism_host.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

// Upper bounds on the attribute lengths taken; a longer CKA_EC_PARAMS or CKA_EC_POINT is refused
// with CKR_BUFFER_TOO_SMALL before any parsing.
constexpr std::size_t params_max = 256;
constexpr std::size_t point_max = 512;
// Layout of the card's exported public record: 144 bytes in all, with each coordinate
// right-aligned in a 68-byte field after a 4-byte lead.
constexpr std::size_t ec_record_size = 144;
constexpr std::size_t ec_field = 68;
// The algorithm identifiers export_public must report for a 256-bit and a 521-bit pair; any other
// value is treated as a device error.
constexpr std::uint32_t card_ec_256 = 0x40001010;
constexpr std::uint32_t card_ec_521 = 0x40001011;

// Owns the mbed TLS group, point and the two signature integers for one verification. Init in the
// constructor and free in the destructor pair up, and copying is deleted so no two objects free
// the same state.
class ec_verifier {
 public:
  ec_verifier() {
    mbedtls_ecp_group_init(&group_);
    mbedtls_ecp_point_init(&q_);
    mbedtls_mpi_init(&r_);
    mbedtls_mpi_init(&s_);
  }
  ~ec_verifier() {
    mbedtls_ecp_group_free(&group_);
    mbedtls_ecp_point_free(&q_);
    mbedtls_mpi_free(&r_);
    mbedtls_mpi_free(&s_);
  }
  ec_verifier(const ec_verifier&) = delete;
  ec_verifier& operator=(const ec_verifier&) = delete;

  // Curve loaded, point read and on the curve, signature verified.
  bool verify(unsigned bits, std::span<const std::uint8_t> point, std::span<const std::uint8_t> hash,
              std::span<const std::uint8_t> signature) {
    // Any bit count other than 256 selects P-521; here the bits always come from key_curve. The
    // signature is split evenly: for P-256, 64 bytes give r from bytes 0–31 and s from bytes
    // 32–63.
    const mbedtls_ecp_group_id id = bits == 256 ? MBEDTLS_ECP_DP_SECP256R1 : MBEDTLS_ECP_DP_SECP521R1;
    const std::size_t half = signature.size() / 2;
    // The && chain stops at the first failing step. So a point off the curve fails at
    // mbedtls_ecp_check_pubkey and surfaces as CKR_SIGNATURE_INVALID, not as an attribute error.
    return mbedtls_ecp_group_load(&group_, id) == 0 &&
           mbedtls_ecp_point_read_binary(&group_, &q_, point.data(), point.size()) == 0 &&
           mbedtls_ecp_check_pubkey(&group_, &q_) == 0 &&
           mbedtls_mpi_read_binary(&r_, signature.data(), half) == 0 &&
           mbedtls_mpi_read_binary(&s_, signature.data() + half, half) == 0 &&
           mbedtls_ecdsa_verify(&group_, hash.data(), hash.size(), &q_, &r_, &s_) == 0;
  }

 private:
  mbedtls_ecp_group group_;
  mbedtls_ecp_point q_;
  mbedtls_mpi r_, s_;
};

}  // namespace

// Looks the parameters up with ec_curve_of_params and copies out the bit size and the coordinate
// length L; L alone fixes the signature size, 2L.
CK_RV pkcs11_token_ecdsa_handler::curve_bits(std::span<const std::uint8_t> params, ec_key_curve& curve) {
  const ec_curve* c = ec_curve_of_params(params);
  if (c == nullptr) return CKR_ATTRIBUTE_VALUE_INVALID;
  curve.bits = c->bits;
  curve.coordinate = c->coordinate_bytes;
  return CKR_OK;
}

CK_RV pkcs11_token_ecdsa_handler::key_curve(const pkcs11_object& key, ec_key_curve& curve) {
  const auto* params = key.find_attribute(CKA_EC_PARAMS);
  if (params == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  if (params->length() > params_max) return CKR_BUFFER_TOO_SMALL;
  return curve_bits(params->bytes(), curve);
}

CK_RV pkcs11_token_ecdsa_handler::ecdsa_sign(pkcs11_object& key, std::uint32_t hash_id,
                                             std::span<const std::uint8_t> data, CK_BYTE* signature,
                                             CK_ULONG* signature_len) {
  ec_key_curve curve;
  if (CK_RV rv = key_curve(key, curve); rv != CKR_OK) return rv;
  const std::size_t size = curve.signature_size();
  // A null signature is a size query and needs only the curve, so it is answered before the card
  // is touched; P-521, for example, reports 132 bytes.
  if (signature == nullptr) {
    *signature_len = static_cast<CK_ULONG>(size);
    return CKR_OK;
  }
  // A short buffer fails here without *signature_len being updated.
  if (*signature_len < size) return CKR_BUFFER_TOO_SMALL;
  pkcs11_card_keys* card = host_ != nullptr ? host_->card_keys() : nullptr;
  if (card == nullptr) return CKR_DEVICE_ERROR;
  card_key_place place;
  if (CK_RV rv = card->locate(key, place); rv != CKR_OK) return rv;
  // The card answers into a 512-byte buffer. Its answer must be exactly 2L long, else it is a
  // device error and the caller's buffer stays untouched.
  std::array<std::uint8_t, 512> answer{};
  std::size_t length = 0;
  if (CK_RV rv = card->private_operation(pkcs11_card_keys::private_op::sign, place, hash_id, data, answer, length);
      rv != CKR_OK)
    return rv;
  if (length != size) return CKR_DEVICE_ERROR;
  std::copy_n(answer.begin(), size, signature);
  *signature_len = static_cast<CK_ULONG>(size);
  return CKR_OK;
}

CK_RV pkcs11_token_ecdsa_handler::ecdsa_verify(pkcs11_object& key, std::span<const std::uint8_t> data,
                                               std::span<const std::uint8_t> signature) {
  ec_key_curve curve;
  if (CK_RV rv = key_curve(key, curve); rv != CKR_OK) return rv;
  // Only token objects are completed from the card. A session key without CKA_EC_POINT falls
  // through to CKR_ATTRIBUTE_TYPE_INVALID.
  if (key.is_token_object() && !key.has_attribute(CKA_EC_POINT)) {
    pkcs11_card_keys* card = host_ != nullptr ? host_->card_keys() : nullptr;
    if (card == nullptr) return CKR_DEVICE_ERROR;
    if (CK_RV rv = card->complete(key); rv != CKR_OK) return rv;
  }
  const auto* value = key.find_attribute(CKA_EC_POINT);
  if (value == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  if (value->length() > point_max) return CKR_BUFFER_TOO_SMALL;
  // The unwrapped point must be uncompressed and of the curve's size: for P-256 that is 65 bytes
  // starting with 0x04. Anything else is rejected before mbed TLS sees it.
  const std::span<const std::uint8_t> point = ec_point_unwrapped(value->bytes(), curve.coordinate);
  if (point.size() != 1 + 2 * curve.coordinate || point[0] != 0x04) return CKR_ATTRIBUTE_VALUE_INVALID;
  // Checked after the point, so a malformed point is reported ahead of a wrong signature length.
  if (signature.size() != curve.signature_size()) return CKR_SIGNATURE_LEN_RANGE;
  ec_verifier verifier;
  return verifier.verify(curve.bits, point, data, signature) ? CKR_OK : CKR_SIGNATURE_INVALID;
}

CK_RV pkcs11_token_ecdsa_handler::ec_generate_pair(pkcs11_object& public_key, pkcs11_object& private_key) {
  ec_key_curve curve;
  if (CK_RV rv = key_curve(public_key, curve); rv != CKR_OK) return rv;
  pkcs11_card_keys* card = host_ != nullptr ? host_->card_keys() : nullptr;
  if (card == nullptr) return CKR_DEVICE_ERROR;
  card_key_place place;
  bool created = false;
  // harmonise_key_pair settles the place and may create a container, which it reports in created;
  // the pair is made only if harmonising succeeded.
  CK_RV rv = harmonise_key_pair(public_key, private_key, *card, place, created);
  if (rv == CKR_OK) rv = make_ec_pair(*card, place, curve, public_key, private_key);
  // A container made for a pair that did not come is not left behind.
  if (rv != CKR_OK && created) card->discard_container_if_empty(public_key);
  return rv;
}

CK_RV pkcs11_token_ecdsa_handler::make_ec_pair(pkcs11_card_keys& card, const card_key_place& place,
                                               const ec_key_curve& curve, pkcs11_object& public_key,
                                               pkcs11_object& private_key) {
  // The card generates first. Neither object is written until the exported record has the expected
  // algorithm and length, so a failed export leaves both templates unchanged.
  if (CK_RV rv = card.generate_pair(place, curve.bits); rv != CKR_OK) return rv;

  std::array<std::uint8_t, 264> record{};
  std::uint32_t algorithm = 0;
  std::size_t length = 0;
  if (CK_RV rv = card.export_public(place, algorithm, record, length); rv != CKR_OK) return rv;
  const std::uint32_t expected = curve.bits == 256 ? card_ec_256 : card_ec_521;
  if (algorithm != expected || length != ec_record_size) return CKR_DEVICE_ERROR;

  const std::size_t l = curve.coordinate;
  std::vector<std::uint8_t> raw{0x04};
  // Coordinates sit at the right end of their 68-byte fields. For P-256 (L = 32), x is bytes 40–71
  // and y is 108–139; for P-521 (L = 66), x is 6–71 and y is 74–139.
  const auto x = std::span(record).subspan(4 + ec_field - l, l);
  const auto y = std::span(record).subspan(4 + 2 * ec_field - l, l);
  raw.insert(raw.end(), x.begin(), x.end());
  raw.insert(raw.end(), y.begin(), y.end());
  // 04 ‖ X ‖ Y is DER-wrapped before it is stored, which is a form ec_point_unwrapped accepts
  // again during verification.
  const std::vector<std::uint8_t> point = ec_point_wrapped(raw);

  const CK_ULONG spec = place.key_spec;
  const auto* name = public_key.find_attribute(CKA_CONTAINER_NAME);
  // The container name and curve parameters are copied out before the loop rewrites the public
  // object's attributes. This keeps the values written independent of the storage the loop may be
  // replacing.
  const std::vector<CK_BYTE> container(name->bytes().begin(), name->bytes().end());
  const auto* params = public_key.find_attribute(CKA_EC_PARAMS);
  if (params == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  const std::vector<CK_BYTE> curve_params(params->bytes().begin(), params->bytes().end());

  for (pkcs11_object* half : {&public_key, &private_key}) {
    const bool is_public = half == &public_key;
    half->set_ulong(CKA_CLASS, is_public ? CKO_PUBLIC_KEY : CKO_PRIVATE_KEY);
    half->set_ulong(CKA_KEY_TYPE, CKK_EC);
    // The public object already carries CKA_EC_PARAMS from its template, so only the private half
    // is given them.
    if (!is_public)
      half->set_attribute(CKA_EC_PARAMS, curve_params.data(), static_cast<CK_ULONG>(curve_params.size()));
    half->set_attribute(CKA_EC_POINT, point.data(), static_cast<CK_ULONG>(point.size()));
    half->set_flag(CKA_LOCAL, true);
    half->set_flag(CKA_TOKEN, true);
    half->set_ulong(CKA_KEY_SPEC, spec);
    half->set_attribute(CKA_CONTAINER_NAME, container.data(), static_cast<CK_ULONG>(container.size()));
  }
  return CKR_OK;
}

}  // namespace vt
