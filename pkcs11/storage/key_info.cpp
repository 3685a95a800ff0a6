#include "pkcs11/storage/key_info.h"

#include "pkcs11/storage/record_bytes.h"

namespace vt {

namespace {
constexpr std::size_t LABEL_LENGTH_AT = 64;
constexpr std::size_t KEY_TYPE_AT = 65;
constexpr std::size_t FLAGS_AT = 69;
}  // namespace

void key_info::set_label(std::span<const std::uint8_t> text) {
  label_length = static_cast<std::uint8_t>(put_field(label, text.first(std::min(text.size(), LABEL_MAX))));
}

std::span<const std::uint8_t> key_info::label_bytes() const { return field_prefix(label, label_length); }

void key_info::encode(std::span<std::uint8_t, SIZE> out) const {
  std::copy(label.begin(), label.end(), out.begin());
  out[LABEL_LENGTH_AT] = label_length;
  store_le32(out, KEY_TYPE_AT, key_type);
  store_le32(out, FLAGS_AT, flags);
}

key_info key_info::decode(std::span<const std::uint8_t, SIZE> in) {
  key_info k;
  std::copy_n(in.begin(), LABEL_FIELD, k.label.begin());
  k.label_length = in[LABEL_LENGTH_AT];
  k.key_type = load_le32(in, KEY_TYPE_AT);
  k.flags = load_le32(in, FLAGS_AT);
  return k;
}

}  // namespace vt
