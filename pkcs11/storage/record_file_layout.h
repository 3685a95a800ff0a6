// The two record files of the store: a header of a 4-byte magic, the slot
// bitmap and zeros, followed by fixed-size records.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "pkcs11/storage/card_layout.h"
#include "pkcs11/storage/data_object_record.h"
#include "pkcs11/storage/secret_key_record.h"

namespace vt {

struct record_file_layout {
  std::string_view name;
  std::array<std::uint8_t, 4> magic;
  std::size_t header_size;
  std::size_t slots;
  std::size_t record_size;
  std::uint8_t access1;
  std::uint8_t access2;

  static constexpr std::size_t BITMAP_AT = 4;

  [[nodiscard]] constexpr std::size_t bitmap_size() const { return slots / 8; }
  [[nodiscard]] constexpr std::size_t file_size() const { return header_size + slots * record_size; }
  [[nodiscard]] constexpr std::size_t record_offset(std::size_t n) const { return header_size + n * record_size; }
};

// "keyObjects": 16-byte header ("secr", 16-bit map), 16 secret-key records.
// The records hold key values, so the file is read and written only after a
// PIN, as private data values are. A card formatted with the file open to
// everyone (0xFF, 0xFF) is used as it is.
inline constexpr record_file_layout SECRET_KEY_FILE{
    "keyObjects", {'s', 'e', 'c', 'r'}, 16, 16, secret_key_record::SIZE, layout::PIN, layout::PIN};
// "ObjFileIdx": 36-byte header ("data", 64-bit map), 64 data-object records.
inline constexpr record_file_layout DATA_OBJECT_FILE{
    "ObjFileIdx", {'d', 'a', 't', 'a'}, 36, 64, data_object_record::SIZE, 0xFF, 0xFF};

static_assert(SECRET_KEY_FILE.file_size() == 3008);
static_assert(DATA_OBJECT_FILE.file_size() == 11876);

}  // namespace vt
