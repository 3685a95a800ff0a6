// Reading a fuzz input as a stream of small decisions: bytes, numbers, and
// byte strings with a length of their own. Past the end everything reads as
// zero or empty, so every input is a valid program for a target.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vt::fuzz {

class input {
 public:
  input(const std::uint8_t* data, std::size_t size) : rest_(data, size) {}

  [[nodiscard]] bool empty() const { return rest_.empty(); }
  [[nodiscard]] std::size_t left() const { return rest_.size(); }

  std::uint8_t byte() {
    if (rest_.empty()) return 0;
    const std::uint8_t b = rest_.front();
    rest_ = rest_.subspan(1);
    return b;
  }
  std::uint16_t u16() { return static_cast<std::uint16_t>((byte() << 8) | byte()); }
  std::uint32_t u32() { return (std::uint32_t{u16()} << 16) | u16(); }
  bool flag() { return (byte() & 1) != 0; }

  // Up to n bytes.
  std::span<const std::uint8_t> take(std::size_t n) {
    const std::size_t k = std::min(n, rest_.size());
    const auto out = rest_.first(k);
    rest_ = rest_.subspan(k);
    return out;
  }
  // A byte string whose length (one byte) comes first.
  std::vector<std::uint8_t> chunk() {
    const auto b = take(byte());
    return {b.begin(), b.end()};
  }
  // A byte string whose length (two bytes) comes first.
  std::vector<std::uint8_t> long_chunk() {
    const auto b = take(u16());
    return {b.begin(), b.end()};
  }
  // Everything that is left.
  std::span<const std::uint8_t> rest() { return take(rest_.size()); }

 private:
  std::span<const std::uint8_t> rest_;
};

// Ends the run when an invariant of the code under test does not hold:
// libFuzzer and the replay driver both report the input.
[[noreturn]] inline void invariant_broken() { __builtin_trap(); }
inline void require(bool holds) {
  if (!holds) invariant_broken();
}

}  // namespace vt::fuzz
