// A PIN copied out of the caller's memory into a zero-filled buffer that is
// wiped when it goes out of scope. The card commands take the PIN as text:
// the characters up to the first zero byte.
#pragma once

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
  pin_buffer(const unsigned char* pin, std::size_t length) {
    if (pin != nullptr) std::memcpy(bytes_.data(), pin, length < Capacity ? length : Capacity);
  }
  // A zero-terminated text, of which at most `max` characters are taken.
  static pin_buffer from_text(const unsigned char* text, std::size_t max) {
    std::size_t n = 0;
    if (text != nullptr)
      while (n < max && n < Capacity && text[n] != 0) ++n;
    return pin_buffer(text, n);
  }
  ~pin_buffer() { wipe(bytes_.data(), Capacity); }
  pin_buffer(pin_buffer&& other) noexcept : bytes_(other.bytes_) { wipe(other.bytes_.data(), Capacity); }
  pin_buffer(const pin_buffer&) = delete;
  pin_buffer& operator=(const pin_buffer&) = delete;
  pin_buffer& operator=(pin_buffer&&) = delete;

  [[nodiscard]] std::string_view text() const {
    const char* p = reinterpret_cast<const char*>(bytes_.data());
    std::size_t n = 0;
    while (n < Capacity && p[n] != 0) ++n;
    return {p, n};
  }
  [[nodiscard]] const std::array<std::uint8_t, Capacity>& bytes() const { return bytes_; }

 private:
  std::array<std::uint8_t, Capacity> bytes_{};
};

}  // namespace vt
