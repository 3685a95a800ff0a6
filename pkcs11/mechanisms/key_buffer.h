// key_buffer: a fixed-size buffer for key values and other secrets read
// from objects, zero-filled at start and wiped when it goes.
#pragma once

#include <array>
#include <cstddef>
#include <span>

#include <mbedtls/platform_util.h>

#include <p11-kit/pkcs11.h>

namespace vt {

template <std::size_t N>
class key_buffer {
 public:
  key_buffer() = default;
  key_buffer(const key_buffer&) = delete;
  key_buffer& operator=(const key_buffer&) = delete;
  ~key_buffer() { mbedtls_platform_zeroize(bytes_.data(), bytes_.size()); }

  [[nodiscard]] std::span<CK_BYTE, N> room() { return bytes_; }
  // The `length` first bytes (the value read).
  [[nodiscard]] std::span<const CK_BYTE> bytes() const { return std::span(bytes_).first(length); }
  [[nodiscard]] CK_BYTE* data() { return bytes_.data(); }

  CK_ULONG length = 0;

 private:
  std::array<CK_BYTE, N> bytes_{};
};

}  // namespace vt
