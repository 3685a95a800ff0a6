// Keys in containers: their metadata in "contInfo", key material sent to the
// card, public values read back, and key pairs deleted.
#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

#include "cardos/card_algorithms.h"
#include "cardos/card_bytes.h"
#include "cardos/card_result.h"
#include "cardos/zcosapi_keypairmgr.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/storage/certificate_fields.h"
#include "pkcs11/common/ec_curves.h"
#include "pkcs11/common/ec_point.h"
#include "pkcs11/storage/ec_public_point.h"
#include "pkcs11/storage/key_info_flags.h"
#include "pkcs11/storage/object_fields.h"
#include "pkcs11/storage/pkcs11_card_store.h"
#include "pkcs11/storage/pkcs11_container_manager.h"
#include "pkcs11/storage/record_bytes.h"

namespace vt {

namespace {

// Byte widths of the fields in the card's key blobs. Each blob starts with a 4-byte little-endian
// bit length, and every number is right-aligned in its field. A 2048-bit modulus fills 256 bytes,
// and each of the five RSA CRT values fills 128. The public blob holds the modulus and then a
// 4-byte exponent.
constexpr std::size_t RSA_MODULUS_FIELD = 256;
constexpr std::size_t RSA_EXPONENT_FIELD = 4;
constexpr std::size_t RSA_HALF_FIELD = 128;
// An EC coordinate or private value takes up to 68 bytes, so a private EC blob is 4 + 68 = 72
// bytes and a raw point is at most 2 × 68 = 136 bytes.
constexpr std::size_t EC_FIELD = 68;
constexpr std::size_t EC_POINT_MAX = 136;
constexpr std::size_t EC_PRIVATE_BLOB = 72;
constexpr std::size_t EC_PUBLIC_BLOB = 144;

// Returns the part after any leading zero bytes. For example, {0, 0, 1, 2} gives {1, 2}. An empty
// or all-zero input gives an empty span.
std::span<const std::uint8_t> strip_zeros(std::span<const std::uint8_t> n) {
  const auto first = std::find_if(n.begin(), n.end(), [](std::uint8_t b) { return b != 0; });
  return n.subspan(static_cast<std::size_t>(first - n.begin()));
}

// A big number right-aligned in its field; false when it does not fit.
bool put_number(std::span<std::uint8_t> field, std::span<const std::uint8_t> number) {
  // Leading zeros are dropped first, so a 257-byte modulus padded with a zero sign byte still fits
  // a 256-byte field.
  number = strip_zeros(number);
  if (number.size() > field.size()) return false;
  // The field is zeroed and the number copied to its end. For example, {1, 2} in a 4-byte field
  // becomes {0, 0, 1, 2}. An empty number leaves an all-zero field and still returns true.
  std::fill(field.begin(), field.end(), std::uint8_t{0});
  std::copy(number.begin(), number.end(), field.end() - static_cast<std::ptrdiff_t>(number.size()));
  return true;
}

// The RSA sizes the card holds.
bool card_rsa_bits(std::uint32_t bits) { return bits == 1024 || bits == 2048; }

// The RSA public blob of a key's CKA_MODULUS and CKA_PUBLIC_EXPONENT: bit
// length, modulus, exponent. False when they do not fit its fields.
bool rsa_public_blob_of(const pkcs11_object& key, std::span<std::uint8_t, RSA_PUBLIC_BLOB_SIZE> blob,
                        std::uint32_t& bits) {
  const auto modulus = strip_zeros(fields::bytes_or_empty(key, CKA_MODULUS));
  // The bit count is whole bytes of the stripped modulus, so 256 bytes gives 2048. It is stored
  // before any check, so the caller sees it even when false comes back.
  bits = static_cast<std::uint32_t>(8 * modulus.size());
  std::fill(blob.begin(), blob.end(), std::uint8_t{0});
  store_le32(blob, 0, bits);
  // An empty modulus is refused. The exponent 65537 (01 00 01) lands as 00 01 00 01 in its 4-byte
  // field.
  return !modulus.empty() && put_number(blob.subspan(4, RSA_MODULUS_FIELD), modulus) &&
         put_number(blob.subspan(4 + RSA_MODULUS_FIELD, RSA_EXPONENT_FIELD),
                    fields::bytes_or_empty(key, CKA_PUBLIC_EXPONENT));
}

// The EC public record of an uncompressed point (raw or DER-wrapped) on the
// curve: bit length, X, Y. False when it is no such point.
bool ec_public_record_of(const ec_curve& curve, std::span<const std::uint8_t> point,
                         std::span<std::uint8_t, EC_PUBLIC_BLOB> blob) {
  point = ec_point_unwrapped(point, curve.coordinate_bytes);
  // After unwrapping, a point must be one prefix byte plus two equal halves. For P-256 that is 65
  // bytes, so half is 32. An even or too-short length is refused.
  if (point.size() < 3 || point.size() % 2 == 0) return false;
  const std::size_t half = (point.size() - 1) / 2;
  std::fill(blob.begin(), blob.end(), std::uint8_t{0});
  // The bit length written is the curve's, not one derived from the point's size.
  store_le32(blob, 0, curve.bits);
  return put_number(blob.subspan(4, EC_FIELD), point.subspan(1, half)) &&
         put_number(blob.subspan(4 + EC_FIELD, EC_FIELD), point.subspan(1 + half, half));
}

}  // namespace

// Applied by load_key_objects to every private key it builds, whatever the stored flags say.
void mark_card_held(pkcs11_object& private_key) {
  private_key.set_card_held();
  private_key.set_flag(CKA_SENSITIVE, true);
  private_key.set_flag(CKA_EXTRACTABLE, false);
}

void drop_private_parts(pkcs11_object& private_key) {
  static constexpr CK_ATTRIBUTE_TYPE parts[] = {CKA_PRIVATE_EXPONENT, CKA_PRIME_1,     CKA_PRIME_2,
                                                CKA_EXPONENT_1,       CKA_EXPONENT_2,  CKA_COEFFICIENT};
  for (const CK_ATTRIBUTE_TYPE type : parts) private_key.remove_attribute(type);
  // A missing CKA_KEY_TYPE counts as RSA, so CKA_VALUE is removed only when the key is marked EC.
  if (fields::ulong_or(private_key, CKA_KEY_TYPE, CKK_RSA) == CKK_EC) private_key.remove_attribute(CKA_VALUE);
}

std::uint32_t rsa_bits_of(const pkcs11_object& key) {
  // Counts bits the same way rsa_public_blob_of does, from the modulus without its leading zero
  // bytes.
  return static_cast<std::uint32_t>(8 * strip_zeros(fields::bytes_or_empty(key, CKA_MODULUS)).size());
}

void set_card_key_facts(pkcs11_object& key, std::uint32_t bits) {
  const CK_ULONG type = fields::ulong_or(key, CKA_KEY_TYPE, CKK_RSA);
  // CKA_MODULUS_BITS is set only for the two RSA sizes the card holds. The generation mechanism is
  // set only when CKA_LOCAL is true.
  if (type == CKK_RSA && (bits == 1024 || bits == 2048)) key.set_ulong(CKA_MODULUS_BITS, bits);
  if (key.is_true(CKA_LOCAL) && (type == CKK_RSA || type == CKK_EC))
    key.set_ulong(CKA_KEY_GEN_MECHANISM, type == CKK_EC ? CKM_EC_KEY_PAIR_GEN : CKM_RSA_PKCS_KEY_PAIR_GEN);
}

// ---- Metadata -----------------------------------------------------------------

CK_RV pkcs11_container_manager::check_info_fields(const pkcs11_object& object) {
  // Validates CKA_LABEL and CKA_ID against their record sizes and discards the values. A missing
  // attribute passes, so only a present but bad value fails. store_container_certificate calls
  // this before a container is found or made.
  std::span<const std::uint8_t> ignored;
  for (const auto& [type, max] : {std::pair{CKA_LABEL, key_info::LABEL_MAX},
                                  std::pair{CKA_ID, container_info_record::ID_FIELD}}) {
    const CK_RV rv = fields::read_record_field(object, type, max, ignored);
    if (rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID) return rv;
  }
  return CKR_OK;
}

CK_RV pkcs11_container_manager::write_public_key_info(const pkcs11_object& object) {
  return write_key_info(object, true);
}

CK_RV pkcs11_container_manager::write_private_key_info(const pkcs11_object& object) {
  return write_key_info(object, false);
}

CK_RV pkcs11_container_manager::write_key_info(const pkcs11_object& object, bool is_public) {
  pkcs11_container* container = nullptr;
  // The container is found or created before the fields are checked.
  if (CK_RV rv = find_or_create_container(object, container); rv != CKR_OK) return rv;
  std::span<const std::uint8_t> id, label;
  // Unlike the label, any failure reading CKA_ID ends the write.
  if (CK_RV rv = fields::read_record_field(object, CKA_ID, container_info_record::ID_FIELD, id); rv != CKR_OK)
    return rv;
  if (CK_RV rv = fields::read_record_field(object, CKA_LABEL, key_info::LABEL_MAX, label);
      rv != CKR_OK && rv != CKR_ATTRIBUTE_TYPE_INVALID)
    return rv;
  const unsigned spec = fields::key_spec(object);
  // Key specs that layout::valid_key_spec rejects have no key_info slot in the record.
  if (!layout::valid_key_spec(spec)) return VR_CONTAINER_OUT_OF_RANGE;

  // Everything is read before the record changes: a missing flag fails the
  // whole write.
  CK_ULONG key_type = 0;
  if (CK_RV rv = fields::read_ulong(object, CKA_KEY_TYPE, key_type); rv != CKR_OK) return rv;
  const std::span<const record_flag> table =
      is_public ? std::span<const record_flag>(PUBLIC_KEY_FLAGS) : PRIVATE_KEY_FLAGS;
  std::uint32_t set = 0;
  if (CK_RV rv = flags_of(object, table, set); rv != CKR_OK) return rv;
  // mapped holds every bit this write owns: the table's bits, the always-set bit for public keys,
  // and the no-ID bit. Owned bits are cleared before set is applied.
  std::uint32_t mapped = mask_of(table);
  if (is_public) {
    set |= PUB_FLAG_ALWAYS_SET;
    mapped |= PUB_FLAG_ALWAYS_SET;
  }
  // An empty CKA_ID comes back empty, not as the container's name.
  const std::uint32_t no_id = is_public ? PUB_FLAG_NO_ID : PRI_FLAG_NO_ID;
  // Because the no-ID bit is in mapped, a stale flag from an earlier empty ID is cleared once an
  // ID is given.
  mapped |= no_id;
  if (id.empty()) set |= no_id;

  container_info_record info;
  if (const card_result r = store_.read_container_info_record(container->index(), info); r != CARD_OK) return r;
  // A record without its magic is replaced by the default record, not patched.
  if (!info.has_magic()) info = container_info_record::make_default();
  key_info& stored = is_public ? info.public_key(spec) : info.private_key(spec);
  stored.key_type = static_cast<std::uint32_t>(key_type);
  // For example, stored 0b1010 with mapped 0b0011 and set 0b0001 gives 0b1001.
  stored.flags = (stored.flags & ~mapped) | set;  // bits no attribute stands for are kept
  stored.set_label(label);
  // A pair brought to the card came whole: its public half is not local either.
  if (!is_public && !object.is_true(CKA_LOCAL)) info.public_key(spec).flags |= PUB_FLAG_NOT_LOCAL;
  // The ID is kept once per key spec. store_container_certificate writes the same slot, and the
  // loader's container_id reads it back for keys and certificates alike.
  info.set_id(spec, id);
  return store_.write_container_info_record(container->index(), info);
}

// ---- Key material to the card -------------------------------------------------

CK_RV pkcs11_container_manager::import_private_key(const pkcs11_object& object) {
  // A missing CKA_KEY_TYPE is treated as RSA.
  switch (fields::ulong_or(object, CKA_KEY_TYPE, CKK_RSA)) {
    case CKK_RSA: return import_rsa_private_key(object);
    case CKK_EC: return import_ec_private_key(object);
    default: return CKR_ATTRIBUTE_VALUE_INVALID;  // the card holds RSA and EC keys only
  }
}

CK_RV pkcs11_container_manager::import_rsa_private_key(const pkcs11_object& object) {
  // The order of this list is the order of the 128-byte fields in the private blob. CKA_PRIME_1
  // sits at offset 4 + 256, and each later value follows 128 bytes on.
  static constexpr CK_ATTRIBUTE_TYPE crt[] = {CKA_PRIME_1, CKA_PRIME_2, CKA_EXPONENT_1, CKA_EXPONENT_2,
                                              CKA_COEFFICIENT};
  // The card takes the public exponent with the key: without it nothing
  // could be stored.
  const bool has_core = object.has_attribute(CKA_MODULUS) && object.has_attribute(CKA_PUBLIC_EXPONENT) &&
                        object.has_attribute(CKA_PRIVATE_EXPONENT);
  if (!has_core) return CKR_TEMPLATE_INCOMPLETE;
  // The CRT values are all or nothing. If any one is missing, none is written and every CRT field
  // stays zero.
  const bool has_crt = std::ranges::all_of(crt, [&](CK_ATTRIBUTE_TYPE t) { return object.has_attribute(t); });

  std::array<std::uint8_t, RSA_PUBLIC_BLOB_SIZE> public_blob{};
  std::uint32_t bits = 0;
  // The bit length comes from the modulus, and only 1024 or 2048 is accepted.
  if (!rsa_public_blob_of(object, public_blob, bits) || !card_rsa_bits(bits)) return CKR_ATTRIBUTE_VALUE_INVALID;
  wiped_array<RSA_PRIVATE_BLOB_SIZE> private_blob;
  store_le32(private_blob, 0, bits);
  // The private exponent is right-aligned in the 256-byte field even for a 1024-bit key.
  bool fits = put_number(std::span(private_blob).subspan(4, RSA_MODULUS_FIELD),
                         fields::bytes_or_empty(object, CKA_PRIVATE_EXPONENT));
  // The loop stops at the first value too long for its field.
  for (std::size_t i = 0; has_crt && fits && i < std::size(crt); ++i) {
    fits = put_number(std::span(private_blob).subspan(4 + RSA_MODULUS_FIELD + i * RSA_HALF_FIELD, RSA_HALF_FIELD),
                      fields::bytes_or_empty(object, crt[i]));
  }
  if (!fits) return CKR_ATTRIBUTE_VALUE_INVALID;

  // The container is looked up or made only after every check passes, so a malformed key leaves
  // the card untouched.
  pkcs11_container* container = nullptr;
  if (CK_RV rv = find_or_create_container(object, container); rv != CKR_OK) return rv;
  return store_.import_key_pair(container->index(), fields::key_spec(object), bits, public_blob, private_blob);
}

CK_RV pkcs11_container_manager::import_ec_private_key(const pkcs11_object& object) {
  // Only an absent CKA_VALUE is incomplete. A present empty value goes on.
  if (!object.has_attribute(CKA_VALUE)) return CKR_TEMPLATE_INCOMPLETE;
  const auto value = fields::bytes_or_empty(object, CKA_VALUE);
  const ec_curve* curve = ec_curve_of_params(fields::bytes_or_empty(object, CKA_EC_PARAMS));
  // Unknown curve parameters or a value longer than 68 bytes is refused.
  if (curve == nullptr || value.size() > EC_FIELD) return CKR_ATTRIBUTE_VALUE_INVALID;
  wiped_array<EC_PRIVATE_BLOB> blob;
  store_le32(blob, 0, curve->bits);
  // The result is not checked because the length was checked above, and stripping zeros only
  // shortens the value.
  put_number(std::span(blob).subspan(4, EC_FIELD), value);
  pkcs11_container* container = nullptr;
  if (CK_RV rv = find_or_create_container(object, container); rv != CKR_OK) return rv;
  return store_.import_ec_private_key(container->index(), fields::key_spec(object), blob);
}

CK_RV pkcs11_container_manager::import_public_key(pkcs11_object& object) {
  const CK_ULONG key_type = fields::ulong_or(object, CKA_KEY_TYPE, CKK_RSA);
  if (key_type == CKK_RSA) {
    std::array<std::uint8_t, RSA_PUBLIC_BLOB_SIZE> blob{};
    std::uint32_t bits = 0;
    if (!rsa_public_blob_of(object, blob, bits) || !card_rsa_bits(bits)) return CKR_ATTRIBUTE_VALUE_INVALID;
    pkcs11_container* container = nullptr;
    if (CK_RV rv = find_or_create_container(object, container); rv != CKR_OK) return rv;
    // The private slot is marked before the key is sent, so even a failed import leaves no stale
    // pair entry.
    if (CK_RV rv = mark_public_key_alone(container->index(), fields::key_spec(object)); rv != CKR_OK) return rv;
    return store_.import_rsa_public_key(container->index(), fields::key_spec(object), bits, blob);
  }
  if (key_type != CKK_EC) return CKR_ATTRIBUTE_VALUE_INVALID;  // the card holds RSA and EC keys only

  std::span<const std::uint8_t> point;
  // A point longer than 136 bytes is reported as a bad value, not as a buffer size.
  if (CK_RV rv = fields::read_bytes(object, CKA_EC_POINT, EC_POINT_MAX, point); rv != CKR_OK)
    return rv == CKR_BUFFER_TOO_SMALL ? CKR_ATTRIBUTE_VALUE_INVALID : rv;
  const ec_curve* curve = ec_curve_of_params(fields::bytes_or_empty(object, CKA_EC_PARAMS));
  std::array<std::uint8_t, EC_PUBLIC_BLOB> blob{};
  if (curve == nullptr || !ec_public_record_of(*curve, point, blob)) return CKR_ATTRIBUTE_VALUE_INVALID;
  const auto raw = ec_point_unwrapped(point, curve->coordinate_bytes);
  // The point is rewrapped only when its raw form is a full uncompressed point. For P-256 that is
  // 1 + 2 × 32 = 65 bytes. Any other length leaves CKA_EC_POINT as given.
  const std::vector<std::uint8_t> wrapped =
      raw.size() == 1 + 2 * curve->coordinate_bytes ? ec_point_wrapped(raw) : std::vector<std::uint8_t>{};
  pkcs11_container* container = nullptr;
  if (CK_RV rv = find_or_create_container(object, container); rv != CKR_OK) return rv;
  if (CK_RV rv = mark_public_key_alone(container->index(), fields::key_spec(object)); rv != CKR_OK) return rv;
  if (const card_result r = store_.import_ec_public_key(container->index(), fields::key_spec(object), blob);
      r != CARD_OK)
    return r;
  if (!wrapped.empty()) fields::set_bytes(object, CKA_EC_POINT, wrapped);  // as every process reads it back
  return CKR_OK;
}

// Said before the key arrives, so that no load ever takes it for a pair.
CK_RV pkcs11_container_manager::mark_public_key_alone(std::size_t index, unsigned key_spec) {
  // Only the private key slot of this spec changes. The rest of the record is written back as
  // read.
  container_info_record info;
  if (const card_result r = store_.read_container_info_record(index, info); r != CARD_OK) return r;
  if (!info.has_magic()) info = container_info_record::make_default();
  // KEY_TYPE_NONE is the mark load_key_objects skips, so no private key object is built for this
  // spec.
  key_info none;  // no label, the default flags
  none.key_type = KEY_TYPE_NONE;
  none.flags = PRI_FLAGS_DEFAULT;
  info.private_key(key_spec) = none;
  return store_.write_container_info_record(index, info);
}

// Compares a key object with the public key the card holds at this container and spec. Any card
// error gives false.
bool pkcs11_container_manager::is_public_key_of(const pkcs11_object& key, std::size_t index, unsigned key_spec) {
  std::array<std::uint8_t, RSA_PUBLIC_BLOB_SIZE> held{};
  std::uint32_t algorithm = 0;
  std::size_t length = 0;
  // The RSA-sized buffer also receives EC keys, which compare only the 2 × 68 coordinate bytes
  // after the bit length.
  if (store_.export_public_key(index, key_spec, algorithm, held, length) != CARD_OK) return false;
  const CK_ULONG key_type = fields::ulong_or(key, CKA_KEY_TYPE, CKK_RSA);
  if (algorithm == ALG_RSA_1024 || algorithm == ALG_RSA_2048) {
    std::array<std::uint8_t, RSA_PUBLIC_BLOB_SIZE> own{};
    std::uint32_t bits = 0;
    // The fields after the bit length: modulus and exponent.
    return key_type == CKK_RSA && rsa_public_blob_of(key, own, bits) &&
           std::ranges::equal(std::span(own).subspan(4), std::span(held).subspan(4));
  }
  const ec_curve* curve = ec_curve_of_params(fields::bytes_or_empty(key, CKA_EC_PARAMS));
  // The curve is identified twice: once from the key's parameters and once from the bit length the
  // card reports. The two must agree.
  if (key_type != CKK_EC || curve == nullptr || ec_curve_of_bits(load_le32(held, 0)) != curve) return false;
  std::vector<std::uint8_t> point(fields::bytes_or_empty(key, CKA_EC_POINT).begin(),
                                  fields::bytes_or_empty(key, CKA_EC_POINT).end());
  // A private key brought in without its point: the point of its value.
  if (point.empty() && key.object_class() == CKO_PRIVATE_KEY)
    point = ec_public_point(*curve, fields::bytes_or_empty(key, CKA_VALUE));
  std::array<std::uint8_t, EC_PUBLIC_BLOB> own{};
  // An empty point, as when no value was there to derive one from, fails here and gives false.
  return ec_public_record_of(*curve, point, own) &&
         std::ranges::equal(std::span(own).subspan(4, 2 * EC_FIELD), std::span(held).subspan(4, 2 * EC_FIELD));
}

// ---- Public values from the card -------------------------------------------

CK_RV pkcs11_container_manager::read_public_key(pkcs11_object& object) {
  const unsigned spec = fields::key_spec(object);
  // The caller must name the key type. Without it the sentinel falls through to
  // CKR_KEY_TYPE_INCONSISTENT.
  const CK_ULONG key_type = fields::ulong_or(object, CKA_KEY_TYPE, CK_UNAVAILABLE_INFORMATION);
  if (key_type != CKK_RSA && key_type != CKK_EC) return CKR_KEY_TYPE_INCONSISTENT;
  pkcs11_container* container = nullptr;
  if (CK_RV rv = find_container_of_object(object, container); rv != CKR_OK) return rv;
  std::array<std::uint8_t, RSA_PUBLIC_BLOB_SIZE> blob{};
  std::uint32_t algorithm = 0;
  std::size_t length = 0;
  if (const card_result r = store_.export_public_key(container->index(), spec, algorithm, blob, length);
      r != CARD_OK)
    return r;
  const std::uint32_t bits = load_le32(blob, 0);
  const bool rsa = algorithm == ALG_RSA_1024 || algorithm == ALG_RSA_2048;
  // The card's algorithm family must match the requested type. An RSA object on an EC pair is
  // refused, and so is the reverse.
  if (rsa != (key_type == CKK_RSA)) return CKR_KEY_TYPE_INCONSISTENT;

  if (rsa) {
    // The modulus keeps its full byte length from the bit count. For example, 2048 bits takes all
    // 256 bytes, while 1024 takes the last 128 at offset 4 + 128. Only the exponent is stripped.
    const std::size_t n = std::min<std::size_t>(bits / 8, RSA_MODULUS_FIELD);
    const auto modulus = std::span(blob).subspan(4 + RSA_MODULUS_FIELD - n, n);
    fields::set_bytes(object, CKA_MODULUS, modulus);
    fields::set_bytes(object, CKA_PUBLIC_EXPONENT,
                      strip_zeros(std::span(blob).subspan(4 + RSA_MODULUS_FIELD, RSA_EXPONENT_FIELD)));
  } else {
    // The coordinate length is the bit count in bytes, rounded up only for 521. For example, 521 /
    // 8 = 65 + 1 = 66, while P-256 gives 32. Each coordinate is the last l bytes of its 68-byte
    // field, and the point is 04 || X || Y, then wrapped.
    const std::size_t l = std::min<std::size_t>(bits / 8 + (bits == 521 ? 1 : 0), EC_FIELD);
    std::vector<std::uint8_t> point{0x04};
    const auto x = std::span(blob).subspan(4 + EC_FIELD - l, l);
    const auto y = std::span(blob).subspan(4 + 2 * EC_FIELD - l, l);
    point.insert(point.end(), x.begin(), x.end());
    point.insert(point.end(), y.begin(), y.end());
    fields::set_bytes(object, CKA_EC_POINT, ec_point_wrapped(point));
  }
  return apply_certificate_to_key(object);
}

CK_RV pkcs11_container_manager::apply_certificate_to_key(pkcs11_object& object) {
  // A key that already has a subject is left as it is.
  if (!fields::bytes_or_empty(object, CKA_SUBJECT).empty()) return CKR_OK;
  pkcs11_container* container = nullptr;
  if (CK_RV rv = find_container_of_object(object, container); rv != CKR_OK) return rv;
  std::vector<std::uint8_t> der;
  // A missing or unreadable certificate is not an error. The key just gets no certificate fields.
  if (store_.read_container_certificate(container->index(), fields::key_spec(object), der) == CARD_OK)
    apply_certificate_fields(object, der);
  return CKR_OK;
}

// ---- Deletion ---------------------------------------------------------------

CK_RV pkcs11_container_manager::delete_key_pair(const pkcs11_object& object) {
  pkcs11_container* container = nullptr;
  if (CK_RV rv = find_container_of_object(object, container); rv != CKR_OK) return rv;
  // Both halves of the pair are removed together by container index and key spec.
  return store_.delete_key_pair(container->index(), fields::key_spec(object));
}

}  // namespace vt
