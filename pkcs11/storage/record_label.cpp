/*
 * Copies the label field of a record and its length byte at a given offset, while set_label keeps
 * the in-memory text within the limit.
 */
#include "pkcs11/storage/record_label.h"

#include <algorithm>

#include "pkcs11/storage/record_bytes.h"

namespace vt {

void record_label::set_label(std::span<const std::uint8_t> text) {
  // The text is cut to 63 bytes before the copy, so the length stays below the 64-byte field and
  // the rest is zero-filled.
  label_length = static_cast<std::uint8_t>(put_field(label, text.first(std::min(text.size(), LABEL_MAX))));
}

// A damaged length byte above 64 is clamped to the field here.
std::span<const std::uint8_t> record_label::label_bytes() const { return field_prefix(label, label_length); }

void record_label::encode_label(std::span<std::uint8_t> out, std::size_t at) const {
  std::copy(label.begin(), label.end(), out.begin() + static_cast<std::ptrdiff_t>(at));
  out[at + LABEL_FIELD] = label_length;
}

void record_label::decode_label(std::span<const std::uint8_t> in, std::size_t at) {
  std::copy_n(in.begin() + static_cast<std::ptrdiff_t>(at), LABEL_FIELD, label.begin());
  label_length = in[at + LABEL_FIELD];
}

}  // namespace vt
