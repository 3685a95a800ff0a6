/*
 * Serializes a key's 73-byte metadata: the record_label part from offset 0, then the key type at
 * 65 and the flag word at 69, both little-endian, ending exactly at byte 73.
 */
#include "pkcs11/storage/key_info.h"

#include "pkcs11/storage/record_bytes.h"

namespace vt {

namespace {
constexpr std::size_t LABEL_AT = 0;
constexpr std::size_t KEY_TYPE_AT = 65;
constexpr std::size_t FLAGS_AT = 69;
}  // namespace

void key_info::encode(std::span<std::uint8_t, SIZE> out) const {
  encode_label(out, LABEL_AT);
  store_le32(out, KEY_TYPE_AT, key_type);
  store_le32(out, FLAGS_AT, flags);
}

key_info key_info::decode(std::span<const std::uint8_t, SIZE> in) {
  key_info k;
  k.decode_label(in, LABEL_AT);
  k.key_type = load_le32(in, KEY_TYPE_AT);
  k.flags = load_le32(in, FLAGS_AT);
  return k;
}

}  // namespace vt
