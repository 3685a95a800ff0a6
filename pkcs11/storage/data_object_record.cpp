/*
 * Reads and writes one 185-byte ObjFileIdx record. It holds the in_use word, label and application
 * as 63-byte fields each followed by a length byte, a 32-byte object ID, flags, index and value
 * size words, the object ID's length byte, and an 8-byte file name. The fields cover the 185 bytes
 * without a gap. Setters store the count that put_field reports as the length. Readers turn that
 * length back into a span.
 */
#include "pkcs11/storage/data_object_record.h"

#include <algorithm>

#include "pkcs11/storage/record_bytes.h"

namespace vt {

namespace {
constexpr std::size_t IN_USE_AT = 0;
constexpr std::size_t LABEL_AT = 4;
constexpr std::size_t LABEL_LENGTH_AT = 67;
constexpr std::size_t APPLICATION_AT = 68;
constexpr std::size_t APPLICATION_LENGTH_AT = 131;
constexpr std::size_t OBJECT_ID_AT = 132;
constexpr std::size_t FLAGS_AT = 164;
// The object ID's length byte sits after the three words, not next to its field.
constexpr std::size_t OBJECT_ID_LENGTH_AT = 176;
constexpr std::size_t FILE_NAME_AT = 177;

// A zero length falls back to the zero-terminated text in the field. So "abc" followed by a zero
// byte, with length byte 0, reads as 3 bytes.
std::span<const std::uint8_t> text_of(std::span<const std::uint8_t> field, std::uint8_t length) {
  return length == 0 ? zero_terminated(field) : field_prefix(field, length);
}
}  // namespace

void data_object_record::set_label(std::span<const std::uint8_t> text) {
  label_length = static_cast<std::uint8_t>(put_field(label, text));
}
void data_object_record::set_application(std::span<const std::uint8_t> text) {
  application_length = static_cast<std::uint8_t>(put_field(application, text));
}
void data_object_record::set_object_id(std::span<const std::uint8_t> oid) {
  object_id_length = static_cast<std::uint8_t>(put_field(object_id, oid));
}
void data_object_record::set_file_name(std::string_view name) {
  // Always leaves room for the terminating zero.
  file_name.fill(0);
  // At most 7 characters are kept. "ABCDEFGHIJ" is stored as "ABCDEFG" followed by a zero.
  std::copy_n(name.begin(), std::min(name.size(), FILE_NAME_FIELD - 1), file_name.begin());
}

std::span<const std::uint8_t> data_object_record::label_bytes() const { return text_of(label, label_length); }
std::span<const std::uint8_t> data_object_record::application_bytes() const {
  return text_of(application, application_length);
}
// There is no zero-terminated fallback here; a length of 0 gives an empty span.
std::span<const std::uint8_t> data_object_record::object_id_bytes() const {
  return field_prefix(object_id, object_id_length);
}
std::string_view data_object_record::file_name_text() const {
  // With no zero byte in the field (possible after decode), find returns end and the view covers
  // all 8 bytes.
  const auto end = std::find(file_name.begin(), file_name.end(), '\0');
  return {file_name.data(), static_cast<std::size_t>(end - file_name.begin())};
}

void data_object_record::encode(std::span<std::uint8_t, SIZE> out) const {
  store_le32(out, IN_USE_AT, in_use);
  std::copy(label.begin(), label.end(), out.begin() + LABEL_AT);
  out[LABEL_LENGTH_AT] = label_length;
  std::copy(application.begin(), application.end(), out.begin() + APPLICATION_AT);
  out[APPLICATION_LENGTH_AT] = application_length;
  std::copy(object_id.begin(), object_id.end(), out.begin() + OBJECT_ID_AT);
  store_le32(out, FLAGS_AT, flags);
  store_le32(out, INDEX_AT, index);
  store_le32(out, VALUE_SIZE_AT, value_size);
  out[OBJECT_ID_LENGTH_AT] = object_id_length;
  std::transform(file_name.begin(), file_name.end(), out.begin() + FILE_NAME_AT,
                 [](char c) { return static_cast<std::uint8_t>(c); });
}

data_object_record data_object_record::decode(std::span<const std::uint8_t, SIZE> in) {
  data_object_record r;
  r.in_use = load_le32(in, IN_USE_AT);
  std::copy_n(in.begin() + LABEL_AT, TEXT_FIELD, r.label.begin());
  r.label_length = in[LABEL_LENGTH_AT];
  std::copy_n(in.begin() + APPLICATION_AT, TEXT_FIELD, r.application.begin());
  r.application_length = in[APPLICATION_LENGTH_AT];
  std::copy_n(in.begin() + OBJECT_ID_AT, OBJECT_ID_FIELD, r.object_id.begin());
  r.flags = load_le32(in, FLAGS_AT);
  r.index = load_le32(in, INDEX_AT);
  r.value_size = load_le32(in, VALUE_SIZE_AT);
  r.object_id_length = in[OBJECT_ID_LENGTH_AT];
  std::transform(in.begin() + FILE_NAME_AT, in.begin() + FILE_NAME_AT + FILE_NAME_FIELD, r.file_name.begin(),
                 [](std::uint8_t b) { return static_cast<char>(b); });
  return r;
}

}  // namespace vt
