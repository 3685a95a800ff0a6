// One record of "cmapfile" (86 bytes, record i at 86 * i): the container's
// name as UTF-16LE, a flags byte whose bit 0 marks a valid container, and the
// two key sizes in bits, little-endian.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace vt {

struct container_map_record {
  static constexpr std::size_t SIZE = 86;
  static constexpr std::size_t NAME_UNITS = 40;
  static constexpr std::size_t NAME_CHARS = 39;  // characters a name keeps
  static constexpr std::uint8_t FLAG_VALID = 0x01;

  std::array<std::uint16_t, NAME_UNITS> name_units{};
  std::uint8_t flags = 0;
  std::uint8_t spare = 0;
  std::uint16_t signature_bits = 0;  // key spec 2; 0 = no signature key pair
  std::uint16_t exchange_bits = 0;   // key spec 1

  [[nodiscard]] bool valid() const { return (flags & FLAG_VALID) != 0; }

  // Copies the name as a zero-terminated string of at most 39 characters:
  // each byte becomes one unit by sign extension (0x80..0xFF give
  // 0xFF80..0xFFFF); the copy stops after the first zero it copies. A name of
  // 39 characters or more fills units 0 to 38 and leaves unit 39 as it was.
  void set_name(std::string_view name);
  // The low byte of each of the first 39 units, up to the first zero unit.
  [[nodiscard]] std::string name() const;

  // Key size of key spec 1 (exchange) or 2 (signature); other specs give 0.
  [[nodiscard]] std::uint16_t key_bits(unsigned key_spec) const;
  void set_key_bits(unsigned key_spec, std::uint16_t bits);

  void encode(std::span<std::uint8_t, SIZE> out) const;
  static container_map_record decode(std::span<const std::uint8_t, SIZE> in);
};

}  // namespace vt
