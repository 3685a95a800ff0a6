// The metadata of one key of a container, kept in "contInfo" (73 bytes):
// label (64 bytes, at most 63 used), label length, CKA_KEY_TYPE and a flag
// word, both 32-bit little-endian. Bits the layer above does not map are kept
// as they were read. The bits named NOT_ and NO_ came after the first cards
// were written and are set for what older records never meant, so that
// those read as before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pkcs11/storage/record_label.h"

namespace vt {

// Flag bits of a public key's word.
inline constexpr std::uint32_t PUB_FLAG_PRIVATE = 1U << 0;
inline constexpr std::uint32_t PUB_FLAG_ALWAYS_SET = 1U << 1;  // always written as 1
inline constexpr std::uint32_t PUB_FLAG_DERIVE = 1U << 2;
inline constexpr std::uint32_t PUB_FLAG_ENCRYPT = 1U << 4;
inline constexpr std::uint32_t PUB_FLAG_VERIFY = 1U << 5;
inline constexpr std::uint32_t PUB_FLAG_VERIFY_RECOVER = 1U << 6;
inline constexpr std::uint32_t PUB_FLAG_WRAP = 1U << 7;
inline constexpr std::uint32_t PUB_FLAG_TRUSTED = 1U << 8;
inline constexpr std::uint32_t PUB_FLAG_NOT_MODIFIABLE = 1U << 9;
inline constexpr std::uint32_t PUB_FLAG_NOT_LOCAL = 1U << 10;
// The key's CKA_ID is empty (the pair's stored ID then has length 0; a key
// without the bit and without a stored ID takes its container's name).
inline constexpr std::uint32_t PUB_FLAG_NO_ID = 1U << 11;

// Flag bits of a private key's word.
inline constexpr std::uint32_t PRI_FLAG_PRIVATE = 1U << 0;
inline constexpr std::uint32_t PRI_FLAG_MODIFIABLE = 1U << 1;
inline constexpr std::uint32_t PRI_FLAG_DERIVE = 1U << 2;
inline constexpr std::uint32_t PRI_FLAG_SENSITIVE = 1U << 3;
inline constexpr std::uint32_t PRI_FLAG_DECRYPT = 1U << 4;
inline constexpr std::uint32_t PRI_FLAG_SIGN = 1U << 5;
inline constexpr std::uint32_t PRI_FLAG_SIGN_RECOVER = 1U << 6;
inline constexpr std::uint32_t PRI_FLAG_UNWRAP = 1U << 7;
inline constexpr std::uint32_t PRI_FLAG_EXTRACTABLE = 1U << 8;
inline constexpr std::uint32_t PRI_FLAG_ALWAYS_SENSITIVE = 1U << 9;
inline constexpr std::uint32_t PRI_FLAG_NEVER_EXTRACTABLE = 1U << 10;
inline constexpr std::uint32_t PRI_FLAG_WRAP_WITH_TRUSTED = 1U << 11;
inline constexpr std::uint32_t PRI_FLAG_ALWAYS_AUTHENTICATE = 1U << 12;
inline constexpr std::uint32_t PRI_FLAG_NOT_LOCAL = 1U << 13;
inline constexpr std::uint32_t PRI_FLAG_NO_ID = 1U << 14;

// The key type of a private key's metadata that stands for no key: the
// public key of its place is on the card alone. Any writer of a private
// key's metadata replaces it with the key's real type.
inline constexpr std::uint32_t KEY_TYPE_NONE = 0xFFFFFFFF;

// Flag words of a default record.
inline constexpr std::uint32_t PUB_FLAGS_DEFAULT = 0xF2;
inline constexpr std::uint32_t PRI_FLAGS_DEFAULT = 0x6FB;

struct key_info : record_label {
  static constexpr std::size_t SIZE = 73;

  std::uint32_t key_type = 0;
  std::uint32_t flags = 0;

  void encode(std::span<std::uint8_t, SIZE> out) const;
  static key_info decode(std::span<const std::uint8_t, SIZE> in);
};

}  // namespace vt
