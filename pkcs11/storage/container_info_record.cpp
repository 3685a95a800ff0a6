/*
 * Maps a 566-byte contInfo record to and from container_info_record, and gives access by key spec
 * to its paired signature and exchange parts. Every accessor routes through exchange(), so only
 * KEY_SPEC_EXCHANGE selects the exchange fields; any other value, including 0, selects the
 * signature side. The regions are the magic, two 64-byte ID fields each followed by a length byte,
 * two certificate-present bytes, then per key pair a public key_info, a private key_info and a
 * cert_info. Together they cover all 566 bytes with no gap.
 */
#include "pkcs11/storage/container_info_record.h"

#include <algorithm>

#include "pkcs11/storage/card_layout.h"
#include "pkcs11/storage/record_bytes.h"

namespace vt {

namespace {
constexpr std::size_t SIGNATURE_ID_AT = 4;
constexpr std::size_t SIGNATURE_ID_LENGTH_AT = 68;
constexpr std::size_t EXCHANGE_ID_AT = 69;
constexpr std::size_t EXCHANGE_ID_LENGTH_AT = 133;
constexpr std::size_t SIGNATURE_CERT_PRESENT_AT = 134;
constexpr std::size_t EXCHANGE_CERT_PRESENT_AT = 135;
// Each certificate follows its pair's two 73-byte key_info. 136 + 146 = 282, and 282 + 69 = 351,
// where the exchange keys start. 351 + 146 = 497, and 497 + 69 = 566, the record's end.
constexpr std::size_t SIGNATURE_CERT_AT = 282;
constexpr std::size_t EXCHANGE_CERT_AT = 497;

bool exchange(unsigned key_spec) { return key_spec == layout::KEY_SPEC_EXCHANGE; }

template <std::size_t N>
std::span<std::uint8_t, N> part(std::span<std::uint8_t, container_info_record::SIZE> b, std::size_t at) {
  return b.subspan(at).template first<N>();
}
template <std::size_t N>
std::span<const std::uint8_t, N> part(std::span<const std::uint8_t, container_info_record::SIZE> b,
                                      std::size_t at) {
  return b.subspan(at).template first<N>();
}
}  // namespace

// ID fields, ID lengths and certificate-present bytes stay zero; only the magic and the six flag
// words get values.
container_info_record container_info_record::make_default() {
  container_info_record r;
  r.magic = MAGIC;
  r.signature_public.flags = PUB_FLAGS_DEFAULT;
  r.exchange_public.flags = PUB_FLAGS_DEFAULT;
  r.signature_private.flags = PRI_FLAGS_DEFAULT;
  r.exchange_private.flags = PRI_FLAGS_DEFAULT;
  r.signature_cert.flags = CERT_FLAGS_DEFAULT;
  r.exchange_cert.flags = CERT_FLAGS_DEFAULT;
  return r;
}

key_info& container_info_record::public_key(unsigned key_spec) {
  return exchange(key_spec) ? exchange_public : signature_public;
}
key_info& container_info_record::private_key(unsigned key_spec) {
  return exchange(key_spec) ? exchange_private : signature_private;
}
cert_info& container_info_record::certificate(unsigned key_spec) {
  return exchange(key_spec) ? exchange_cert : signature_cert;
}
// A mutable reference, so callers can set the byte in place. has_cert counts any nonzero value as
// present.
std::uint8_t& container_info_record::cert_present(unsigned key_spec) {
  return exchange(key_spec) ? exchange_cert_present : signature_cert_present;
}
const key_info& container_info_record::public_key(unsigned key_spec) const {
  return exchange(key_spec) ? exchange_public : signature_public;
}
const key_info& container_info_record::private_key(unsigned key_spec) const {
  return exchange(key_spec) ? exchange_private : signature_private;
}
const cert_info& container_info_record::certificate(unsigned key_spec) const {
  return exchange(key_spec) ? exchange_cert : signature_cert;
}
bool container_info_record::has_cert(unsigned key_spec) const {
  return (exchange(key_spec) ? exchange_cert_present : signature_cert_present) != 0;
}

std::span<const std::uint8_t> container_info_record::id(unsigned key_spec) const {
  return exchange(key_spec) ? field_prefix(exchange_id, exchange_id_length)
                            : field_prefix(signature_id, signature_id_length);
}

// The length byte takes the count that put_field returns. With a 64-byte field it fits in the
// uint8_t cast.
void container_info_record::set_id(unsigned key_spec, std::span<const std::uint8_t> id_bytes) {
  if (exchange(key_spec))
    exchange_id_length = static_cast<std::uint8_t>(put_field(exchange_id, id_bytes));
  else
    signature_id_length = static_cast<std::uint8_t>(put_field(signature_id, id_bytes));
}

// Resets key_type and flags to 0, not to the default flag words. The pair's ID, certificate
// metadata and present byte are left as they were.
void container_info_record::clear_keys(unsigned key_spec) {
  public_key(key_spec) = key_info{};
  private_key(key_spec) = key_info{};
}

// The regions are disjoint and together cover every byte of out, so the write order does not
// matter and no stale byte remains.
void container_info_record::encode(std::span<std::uint8_t, SIZE> out) const {
  std::copy(magic.begin(), magic.end(), out.begin());
  std::copy(signature_id.begin(), signature_id.end(), out.begin() + SIGNATURE_ID_AT);
  out[SIGNATURE_ID_LENGTH_AT] = signature_id_length;
  std::copy(exchange_id.begin(), exchange_id.end(), out.begin() + EXCHANGE_ID_AT);
  out[EXCHANGE_ID_LENGTH_AT] = exchange_id_length;
  out[SIGNATURE_CERT_PRESENT_AT] = signature_cert_present;
  out[EXCHANGE_CERT_PRESENT_AT] = exchange_cert_present;
  signature_public.encode(part<key_info::SIZE>(out, SIGNATURE_KEYS_AT));
  signature_private.encode(part<key_info::SIZE>(out, SIGNATURE_KEYS_AT + key_info::SIZE));
  signature_cert.encode(part<cert_info::SIZE>(out, SIGNATURE_CERT_AT));
  exchange_public.encode(part<key_info::SIZE>(out, EXCHANGE_KEYS_AT));
  exchange_private.encode(part<key_info::SIZE>(out, EXCHANGE_KEYS_AT + key_info::SIZE));
  exchange_cert.encode(part<cert_info::SIZE>(out, EXCHANGE_CERT_AT));
}

// The magic is copied but not checked; callers test has_magic on the result.
container_info_record container_info_record::decode(std::span<const std::uint8_t, SIZE> in) {
  container_info_record r;
  std::copy_n(in.begin(), r.magic.size(), r.magic.begin());
  std::copy_n(in.begin() + SIGNATURE_ID_AT, ID_FIELD, r.signature_id.begin());
  r.signature_id_length = in[SIGNATURE_ID_LENGTH_AT];
  std::copy_n(in.begin() + EXCHANGE_ID_AT, ID_FIELD, r.exchange_id.begin());
  r.exchange_id_length = in[EXCHANGE_ID_LENGTH_AT];
  r.signature_cert_present = in[SIGNATURE_CERT_PRESENT_AT];
  r.exchange_cert_present = in[EXCHANGE_CERT_PRESENT_AT];
  r.signature_public = key_info::decode(part<key_info::SIZE>(in, SIGNATURE_KEYS_AT));
  r.signature_private = key_info::decode(part<key_info::SIZE>(in, SIGNATURE_KEYS_AT + key_info::SIZE));
  r.signature_cert = cert_info::decode(part<cert_info::SIZE>(in, SIGNATURE_CERT_AT));
  r.exchange_public = key_info::decode(part<key_info::SIZE>(in, EXCHANGE_KEYS_AT));
  r.exchange_private = key_info::decode(part<key_info::SIZE>(in, EXCHANGE_KEYS_AT + key_info::SIZE));
  r.exchange_cert = cert_info::decode(part<cert_info::SIZE>(in, EXCHANGE_CERT_AT));
  return r;
}

}  // namespace vt
