// One record of "keyObjects" (187 bytes, record n at 16 + 187 * n): a secret
// key's attributes and, when it fits, its value. Integers are little-endian.
// The key value is wiped when a record goes away.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pkcs11/storage/record_label.h"

namespace vt {

// Flag word bits (bit 4 and bits 17 to 31 unused). Bits 15 and 16 came after
// the first cards were written and are set for FALSE: a record written
// before reads as a sensitive key that wraps only under a trusted key.
inline constexpr std::uint32_t SECRET_FLAG_PRIVATE = 1U << 0;
inline constexpr std::uint32_t SECRET_FLAG_MODIFIABLE = 1U << 1;
inline constexpr std::uint32_t SECRET_FLAG_DERIVE = 1U << 2;
inline constexpr std::uint32_t SECRET_FLAG_LOCAL = 1U << 3;
inline constexpr std::uint32_t SECRET_FLAG_ENCRYPT = 1U << 5;
inline constexpr std::uint32_t SECRET_FLAG_DECRYPT = 1U << 6;
inline constexpr std::uint32_t SECRET_FLAG_SIGN = 1U << 7;
inline constexpr std::uint32_t SECRET_FLAG_VERIFY = 1U << 8;
inline constexpr std::uint32_t SECRET_FLAG_WRAP = 1U << 9;
inline constexpr std::uint32_t SECRET_FLAG_UNWRAP = 1U << 10;
inline constexpr std::uint32_t SECRET_FLAG_EXTRACTABLE = 1U << 11;
inline constexpr std::uint32_t SECRET_FLAG_ALWAYS_SENSITIVE = 1U << 12;
inline constexpr std::uint32_t SECRET_FLAG_NEVER_EXTRACTABLE = 1U << 13;
inline constexpr std::uint32_t SECRET_FLAG_TRUSTED = 1U << 14;
inline constexpr std::uint32_t SECRET_FLAG_NOT_SENSITIVE = 1U << 15;
inline constexpr std::uint32_t SECRET_FLAG_WRAP_WITHOUT_TRUST = 1U << 16;

struct secret_key_record : record_label {
  static constexpr std::size_t SIZE = 187;
  static constexpr std::size_t ID_FIELD = 64;
  static constexpr std::size_t KEY_FIELD = 32;
  static constexpr std::size_t INDEX_AT = 183;

  std::uint32_t in_use = 0;
  std::uint32_t key_type = 0;
  std::array<std::uint8_t, ID_FIELD> id{};
  std::uint8_t id_length = 0;
  std::uint32_t mechanism = 0;  // how a local key was made (0: unknown); also read as CKA_MECHANISM_TYPE
  std::array<std::uint8_t, KEY_FIELD> key_bytes{};
  std::uint8_t key_length = 0;  // 0: no value stored
  // The length of a key whose value the card keeps out of the record (one
  // the card made); 0 for keys with their value here, and in records
  // written before it was kept.
  std::uint32_t held_length = 0;
  std::uint32_t flags = 0;
  std::uint32_t index = 0;      // the object's CKA_SECRET_SLOT

  secret_key_record() = default;
  secret_key_record(const secret_key_record&) = default;
  secret_key_record& operator=(const secret_key_record&) = default;
  ~secret_key_record();

  // Stored cut to the field; a key value longer than 32 bytes is not stored
  // and leaves the length 0.
  void set_id(std::span<const std::uint8_t> id_bytes);
  void set_key(std::span<const std::uint8_t> key);
  // Stored bytes, lengths clamped to their fields.
  [[nodiscard]] std::span<const std::uint8_t> id_bytes() const;
  [[nodiscard]] std::span<const std::uint8_t> key() const;

  void encode(std::span<std::uint8_t, SIZE> out) const;
  static secret_key_record decode(std::span<const std::uint8_t, SIZE> in);
};

}  // namespace vt
