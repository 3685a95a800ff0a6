// The file information record filled from a "SelectFile" response: 37 bytes
// laid out by file kind and type, with the identifier and size (and, for key
// files, two more numbers) in host byte order; bytes not named stay zero.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace vt {

inline constexpr std::uint8_t FILE_KIND_DIRECTORY = 0;
inline constexpr std::uint8_t FILE_KIND_FILE = 1;

struct file_info_record {
  static constexpr std::size_t SIZE = 37;
  std::array<std::uint8_t, SIZE> bytes{};

  // Decodes response data (kind byte, then the rest). False for an unknown
  // kind or type, or data shorter than its layout; the record is then zero.
  bool decode(std::span<const std::uint8_t> response);

  [[nodiscard]] std::uint8_t kind() const { return bytes[0]; }
  [[nodiscard]] std::uint8_t type() const { return bytes[1]; }
  // The name, up to its first zero byte (at most 16 characters).
  [[nodiscard]] std::string_view name() const;
  [[nodiscard]] std::uint16_t identifier() const { return host_u16(18); }
  // Files only.
  [[nodiscard]] std::uint16_t size() const { return host_u16(22); }

  [[nodiscard]] std::uint16_t host_u16(std::size_t at) const;
  [[nodiscard]] std::uint32_t host_u32(std::size_t at) const;
};

}  // namespace vt
