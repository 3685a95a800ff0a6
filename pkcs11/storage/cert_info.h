// The metadata of a container's certificate, kept in "contInfo" (69 bytes):
// label (64 bytes, at most 63 used), label length and a 32-bit little-endian
// flag word.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vt {

inline constexpr std::uint32_t CERT_FLAG_PRIVATE = 1U << 0;
inline constexpr std::uint32_t CERT_FLAG_MODIFIABLE = 1U << 1;
inline constexpr std::uint32_t CERT_FLAG_TRUSTED = 1U << 2;
inline constexpr std::uint32_t CERT_FLAGS_DEFAULT = 0x06;

struct cert_info {
  static constexpr std::size_t SIZE = 69;
  static constexpr std::size_t LABEL_FIELD = 64;
  static constexpr std::size_t LABEL_MAX = 63;

  std::array<std::uint8_t, LABEL_FIELD> label{};
  std::uint8_t label_length = 0;
  std::uint32_t flags = 0;

  // Stores the label cut to 63 bytes (a container name given as label
  // carries its terminating zero as its last byte).
  void set_label(std::span<const std::uint8_t> text);
  [[nodiscard]] std::span<const std::uint8_t> label_bytes() const;

  void encode(std::span<std::uint8_t, SIZE> out) const;
  static cert_info decode(std::span<const std::uint8_t, SIZE> in);
};

}  // namespace vt
