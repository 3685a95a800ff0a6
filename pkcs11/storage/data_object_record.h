// One record of "ObjFileIdx" (185 bytes, record n at 36 + 185 * n): a data
// object's attributes and the name of the file that holds its value.
// Integers are little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vt {

inline constexpr std::uint32_t DATA_FLAG_PRIVATE = 1U << 0;
inline constexpr std::uint32_t DATA_FLAG_MODIFIABLE = 1U << 1;

struct data_object_record {
  static constexpr std::size_t SIZE = 185;
  static constexpr std::size_t TEXT_FIELD = 63;  // label and application
  static constexpr std::size_t OBJECT_ID_FIELD = 32;
  static constexpr std::size_t FILE_NAME_FIELD = 8;
  static constexpr std::size_t INDEX_AT = 168;
  static constexpr std::size_t VALUE_SIZE_AT = 172;

  std::uint32_t in_use = 0;
  std::array<std::uint8_t, TEXT_FIELD> label{};
  std::uint8_t label_length = 0;
  std::array<std::uint8_t, TEXT_FIELD> application{};
  std::uint8_t application_length = 0;
  std::array<std::uint8_t, OBJECT_ID_FIELD> object_id{};
  std::uint32_t flags = 0;
  std::uint32_t index = 0;       // the object's CKA_DATA_SLOT
  std::uint32_t value_size = 0;  // CKA_VALUE_LEN = size of the value file
  std::uint8_t object_id_length = 0;
  std::array<char, FILE_NAME_FIELD> file_name{};  // zero-terminated

  [[nodiscard]] bool is_private() const { return (flags & DATA_FLAG_PRIVATE) != 0; }

  // Stored cut to their fields.
  void set_label(std::span<const std::uint8_t> text);
  void set_application(std::span<const std::uint8_t> text);
  void set_object_id(std::span<const std::uint8_t> oid);
  void set_file_name(std::string_view name);

  // Stored bytes. A label or application length of 0 reads as the length of
  // the zero-terminated text in the field; lengths are clamped to the field.
  [[nodiscard]] std::span<const std::uint8_t> label_bytes() const;
  [[nodiscard]] std::span<const std::uint8_t> application_bytes() const;
  [[nodiscard]] std::span<const std::uint8_t> object_id_bytes() const;
  [[nodiscard]] std::string_view file_name_text() const;

  void encode(std::span<std::uint8_t, SIZE> out) const;
  static data_object_record decode(std::span<const std::uint8_t, SIZE> in);
};

}  // namespace vt
