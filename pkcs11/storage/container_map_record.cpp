/*
 * Converts an 86-byte cmapfile record. It holds 40 little-endian 16-bit name units at bytes 0..79,
 * flags at 80, a spare byte at 81, then the signature and exchange key sizes at 82 and 84.
 */
#include "pkcs11/storage/container_map_record.h"

#include "pkcs11/storage/card_layout.h"
#include "pkcs11/storage/record_bytes.h"

namespace vt {

namespace {
constexpr std::size_t FLAGS_AT = 80;
constexpr std::size_t SPARE_AT = 81;
constexpr std::size_t SIGNATURE_BITS_AT = 82;
constexpr std::size_t EXCHANGE_BITS_AT = 84;
}  // namespace

void container_map_record::set_name(std::string_view name) {
  for (std::size_t i = 0; i < NAME_CHARS; ++i) {
    const char ch = i < name.size() ? name[i] : '\0';
    // Byte 0xE9 becomes signed char -23 and then unit 0xFFE9. name() keeps the low byte, so it
    // reads back as 0xE9.
    name_units[i] = static_cast<std::uint16_t>(static_cast<std::int16_t>(static_cast<signed char>(ch)));
    // The loop stops after writing the zero, so units past it keep their old contents.
    if (ch == '\0') break;
  }
}

std::string container_map_record::name() const {
  std::string out;
  for (std::size_t i = 0; i < NAME_CHARS && name_units[i] != 0; ++i)
    out.push_back(static_cast<char>(name_units[i] & 0xFF));
  return out;
}

std::uint16_t container_map_record::key_bits(unsigned key_spec) const {
  if (key_spec == layout::KEY_SPEC_EXCHANGE) return exchange_bits;
  if (key_spec == layout::KEY_SPEC_SIGNATURE) return signature_bits;
  return 0;
}

// Any other key spec changes neither field.
void container_map_record::set_key_bits(unsigned key_spec, std::uint16_t bits) {
  if (key_spec == layout::KEY_SPEC_EXCHANGE) exchange_bits = bits;
  if (key_spec == layout::KEY_SPEC_SIGNATURE) signature_bits = bits;
}

void container_map_record::encode(std::span<std::uint8_t, SIZE> out) const {
  for (std::size_t i = 0; i < NAME_UNITS; ++i) store_le16(out, 2 * i, name_units[i]);
  out[FLAGS_AT] = flags;
  out[SPARE_AT] = spare;
  store_le16(out, SIGNATURE_BITS_AT, signature_bits);
  store_le16(out, EXCHANGE_BITS_AT, exchange_bits);
}

container_map_record container_map_record::decode(std::span<const std::uint8_t, SIZE> in) {
  container_map_record r;
  for (std::size_t i = 0; i < NAME_UNITS; ++i) r.name_units[i] = load_le16(in, 2 * i);
  r.flags = in[FLAGS_AT];
  r.spare = in[SPARE_AT];
  r.signature_bits = load_le16(in, SIGNATURE_BITS_AT);
  r.exchange_bits = load_le16(in, EXCHANGE_BITS_AT);
  return r;
}

}  // namespace vt
