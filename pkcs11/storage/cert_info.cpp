/*
 * Serializes a certificate's 69-byte metadata slot: the record_label part goes from offset 0, then
 * the flag word is written little-endian at 65, ending exactly at byte 69.
 */
#include "pkcs11/storage/cert_info.h"

#include "pkcs11/storage/record_bytes.h"

namespace vt {

namespace {
constexpr std::size_t LABEL_AT = 0;
constexpr std::size_t FLAGS_AT = 65;
}  // namespace

void cert_info::encode(std::span<std::uint8_t, SIZE> out) const {
  encode_label(out, LABEL_AT);
  store_le32(out, FLAGS_AT, flags);
}

cert_info cert_info::decode(std::span<const std::uint8_t, SIZE> in) {
  cert_info c;
  c.decode_label(in, LABEL_AT);
  c.flags = load_le32(in, FLAGS_AT);
  return c;
}

}  // namespace vt
