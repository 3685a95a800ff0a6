/*
 * Encodes and decodes one 187-byte "keyObjects" record at fixed offsets, with little-endian
 * integers and the label handled by record_label. Setters keep the lengths within their fields;
 * decode copies the length bytes as read, and id_bytes and key clamp them.
 */
#include "pkcs11/storage/secret_key_record.h"

#include <algorithm>

#include "cardos/card_bytes.h"
#include "pkcs11/storage/record_bytes.h"

namespace vt {

namespace {
constexpr std::size_t IN_USE_AT = 0;
// The label field covers bytes 4 to 67, so the key type starts at 69.
constexpr std::size_t LABEL_AT = 4;  // its length byte at 68
constexpr std::size_t KEY_TYPE_AT = 69;
// The ID covers bytes 73 to 136.
constexpr std::size_t ID_AT = 73;
constexpr std::size_t ID_LENGTH_AT = 137;
constexpr std::size_t MECHANISM_AT = 138;
// The key covers bytes 142 to 173.
constexpr std::size_t KEY_AT = 142;
constexpr std::size_t KEY_LENGTH_AT = 174;
// The held length covers bytes 175 to 178 and the flags 179 to 182. INDEX_AT at 183 ends at 186,
// the record's last byte.
constexpr std::size_t HELD_LENGTH_AT = 175;
constexpr std::size_t FLAGS_AT = 179;
}  // namespace

secret_key_record::~secret_key_record() { wipe(key_bytes); }

void secret_key_record::set_id(std::span<const std::uint8_t> id_bytes) {
  id_length = static_cast<std::uint8_t>(put_field(id, id_bytes));
}

// A key over 32 bytes is not stored cut. For example, a 48-byte key wipes the field and leaves
// key() empty.
void secret_key_record::set_key(std::span<const std::uint8_t> key) {
  if (key.size() > KEY_FIELD) {
    wipe(key_bytes);
    key_length = 0;
    return;
  }
  key_length = static_cast<std::uint8_t>(put_field(key_bytes, key));
}

std::span<const std::uint8_t> secret_key_record::id_bytes() const { return field_prefix(id, id_length); }
std::span<const std::uint8_t> secret_key_record::key() const { return field_prefix(key_bytes, key_length); }

// Every field is written whole, including the bytes past its stored length.
void secret_key_record::encode(std::span<std::uint8_t, SIZE> out) const {
  store_le32(out, IN_USE_AT, in_use);
  encode_label(out, LABEL_AT);
  store_le32(out, KEY_TYPE_AT, key_type);
  std::copy(id.begin(), id.end(), out.begin() + ID_AT);
  out[ID_LENGTH_AT] = id_length;
  store_le32(out, MECHANISM_AT, mechanism);
  std::copy(key_bytes.begin(), key_bytes.end(), out.begin() + KEY_AT);
  out[KEY_LENGTH_AT] = key_length;
  store_le32(out, HELD_LENGTH_AT, held_length);
  store_le32(out, FLAGS_AT, flags);
  store_le32(out, INDEX_AT, index);
}

// Lengths are not checked here; a damaged byte is clamped only when read through the accessors.
secret_key_record secret_key_record::decode(std::span<const std::uint8_t, SIZE> in) {
  secret_key_record r;
  r.in_use = load_le32(in, IN_USE_AT);
  r.decode_label(in, LABEL_AT);
  r.key_type = load_le32(in, KEY_TYPE_AT);
  std::copy_n(in.begin() + ID_AT, ID_FIELD, r.id.begin());
  r.id_length = in[ID_LENGTH_AT];
  r.mechanism = load_le32(in, MECHANISM_AT);
  std::copy_n(in.begin() + KEY_AT, KEY_FIELD, r.key_bytes.begin());
  r.key_length = in[KEY_LENGTH_AT];
  r.held_length = load_le32(in, HELD_LENGTH_AT);
  r.flags = load_le32(in, FLAGS_AT);
  r.index = load_le32(in, INDEX_AT);
  return r;
}

}  // namespace vt
