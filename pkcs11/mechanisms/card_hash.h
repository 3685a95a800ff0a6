// card_hash: a running hash named by its card algorithm identifier (MD5,
// SHA-1, SHA-224, SHA-256, SHA-384, SHA-512), on mbed TLS's message-digest
// layer. What the card-backed contexts hash in software before the card
// signs, and what the RSA paddings use for MGF1 and their inner hashes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include <mbedtls/md.h>

#include <p11-kit/pkcs11.h>

namespace vt {

class card_hash {
 public:
  static constexpr std::size_t max_size = 64;

  card_hash() { mbedtls_md_init(&md_); }
  ~card_hash() { mbedtls_md_free(&md_); }
  card_hash(const card_hash&) = delete;
  card_hash& operator=(const card_hash&) = delete;

  // mbed TLS's digest type of an identifier; MBEDTLS_MD_NONE for any other.
  static mbedtls_md_type_t md_type(std::uint32_t card_algorithm_id);
  // Digest size in bytes; 0 for an identifier without a hash here.
  static std::size_t size_of(std::uint32_t card_algorithm_id);

  // (Re)starts the hash: CKR_MECHANISM_INVALID for an identifier without one.
  CK_RV start(std::uint32_t card_algorithm_id);
  void update(std::span<const std::uint8_t> bytes);
  // Writes size() bytes and leaves the hash started anew.
  void finish(std::span<std::uint8_t> out);
  [[nodiscard]] bool started() const { return size_ != 0; }
  [[nodiscard]] std::size_t size() const { return size_; }

  // One-shot: CKR_MECHANISM_INVALID for an identifier without a hash.
  static CK_RV digest(std::uint32_t card_algorithm_id, std::span<const std::uint8_t> data,
                      std::span<std::uint8_t> out);

 private:
  mbedtls_md_context_t md_;
  std::size_t size_ = 0;
};

}  // namespace vt
