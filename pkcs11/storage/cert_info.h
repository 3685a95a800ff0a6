// The metadata of a container's certificate, kept in "contInfo" (69 bytes):
// label (64 bytes, at most 63 used), label length and a 32-bit little-endian
// flag word.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "pkcs11/storage/record_label.h"

namespace vt {

inline constexpr std::uint32_t CERT_FLAG_PRIVATE = 1U << 0;
inline constexpr std::uint32_t CERT_FLAG_MODIFIABLE = 1U << 1;
inline constexpr std::uint32_t CERT_FLAG_TRUSTED = 1U << 2;
// Its CKA_ID is empty (came after the first cards were written; see key_info.h).
inline constexpr std::uint32_t CERT_FLAG_NO_ID = 1U << 3;
inline constexpr std::uint32_t CERT_FLAGS_DEFAULT = 0x06;

// A container name given as label carries its terminating zero as its last
// byte.
struct cert_info : record_label {
  static constexpr std::size_t SIZE = 69;

  std::uint32_t flags = 0;

  void encode(std::span<std::uint8_t, SIZE> out) const;
  static cert_info decode(std::span<const std::uint8_t, SIZE> in);
};

}  // namespace vt
