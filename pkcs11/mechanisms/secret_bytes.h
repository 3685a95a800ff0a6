// secret_bytes: a heap buffer for decrypted or unwrapped key material,
// wiped before it is freed.
#pragma once

#include <cstddef>
#include <span>
#include <vector>

#include <mbedtls/platform_util.h>

#include <p11-kit/pkcs11.h>

namespace vt {

class secret_bytes {
 public:
  explicit secret_bytes(std::size_t size) : bytes_(size) {}
  secret_bytes(const secret_bytes&) = delete;
  secret_bytes& operator=(const secret_bytes&) = delete;
  ~secret_bytes() { mbedtls_platform_zeroize(bytes_.data(), bytes_.size()); }

  [[nodiscard]] CK_BYTE* data() { return bytes_.data(); }
  [[nodiscard]] std::size_t size() const { return bytes_.size(); }
  [[nodiscard]] std::span<const CK_BYTE> first(std::size_t n) const { return std::span(bytes_).first(n); }

 private:
  std::vector<CK_BYTE> bytes_;
};

}  // namespace vt
