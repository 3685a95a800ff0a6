// A PIN copied out of the caller's memory into a zero-filled buffer that is
// wiped when it goes out of scope. A PIN is its bytes, whole: the length the
// caller gave, not the characters up to a zero byte.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "cardos/card_bytes.h"

namespace vt {

template <std::size_t Capacity = 64>
class pin_buffer {
 public:
  // Copies at most Capacity bytes of `pin` (null copies nothing).
  pin_buffer(const unsigned char* pin, std::size_t length)
      : length_(pin == nullptr ? 0 : std::min(length, Capacity)) {
    if (length_ != 0) std::memcpy(bytes_.data(), pin, length_);
  }
  // A zero-terminated text field (the format record's PINs), of which at
  // most `max` characters are taken.
  static pin_buffer from_text(const unsigned char* text, std::size_t max) {
    std::size_t n = 0;
    if (text != nullptr)
      while (n < max && n < Capacity && text[n] != 0) ++n;
    return pin_buffer(text, n);
  }
  ~pin_buffer() { wipe(bytes_.data(), Capacity); }
  pin_buffer(pin_buffer&& other) noexcept : bytes_(other.bytes_), length_(other.length_) {
    wipe(other.bytes_.data(), Capacity);
    other.length_ = 0;
  }
  pin_buffer(const pin_buffer&) = delete;
  pin_buffer& operator=(const pin_buffer&) = delete;
  pin_buffer& operator=(pin_buffer&&) = delete;

  // The PIN's bytes as the card commands take them.
  [[nodiscard]] std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), length_}; }
  [[nodiscard]] const std::array<std::uint8_t, Capacity>& bytes() const { return bytes_; }
  // No PIN ever set holds a zero byte (the card's format record keeps PINs
  // as zero-terminated text), so one that does can never be right.
  [[nodiscard]] bool holds_zero() const {
    const auto end = bytes_.begin() + static_cast<std::ptrdiff_t>(length_);
    return std::find(bytes_.begin(), end, std::uint8_t{0}) != end;
  }

 private:
  std::array<std::uint8_t, Capacity> bytes_{};
  std::size_t length_;
};

}  // namespace vt
