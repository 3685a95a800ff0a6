// record_label: the label field the card's key and certificate records open
// with: 64 bytes, at most 63 of them used, then a length byte.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vt {

struct record_label {
  static constexpr std::size_t LABEL_FIELD = 64;
  static constexpr std::size_t LABEL_MAX = 63;

  std::array<std::uint8_t, LABEL_FIELD> label{};
  std::uint8_t label_length = 0;

  // Stores the label cut to 63 bytes.
  void set_label(std::span<const std::uint8_t> text);
  // The stored label, its length clamped to the field.
  [[nodiscard]] std::span<const std::uint8_t> label_bytes() const;

 protected:
  // The field at `at` of a record's bytes, its length byte right after it.
  void encode_label(std::span<std::uint8_t> out, std::size_t at) const;
  void decode_label(std::span<const std::uint8_t> in, std::size_t at);
};

}  // namespace vt
