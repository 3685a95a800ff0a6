#include "pkcs11/storage/cert_info.h"

#include "pkcs11/storage/record_bytes.h"

namespace vt {

namespace {
constexpr std::size_t LABEL_LENGTH_AT = 64;
constexpr std::size_t FLAGS_AT = 65;
}  // namespace

void cert_info::set_label(std::span<const std::uint8_t> text) {
  label_length = static_cast<std::uint8_t>(put_field(label, text.first(std::min(text.size(), LABEL_MAX))));
}

std::span<const std::uint8_t> cert_info::label_bytes() const { return field_prefix(label, label_length); }

void cert_info::encode(std::span<std::uint8_t, SIZE> out) const {
  std::copy(label.begin(), label.end(), out.begin());
  out[LABEL_LENGTH_AT] = label_length;
  store_le32(out, FLAGS_AT, flags);
}

cert_info cert_info::decode(std::span<const std::uint8_t, SIZE> in) {
  cert_info c;
  std::copy_n(in.begin(), LABEL_FIELD, c.label.begin());
  c.label_length = in[LABEL_LENGTH_AT];
  c.flags = load_le32(in, FLAGS_AT);
  return c;
}

}  // namespace vt
