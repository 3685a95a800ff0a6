/*
 * Derives `length` bytes by hashing counter, shared secret and other information with SHA-512 for
 * counter 1, 2, and so on, then concatenating the digests.
 */
#include "simulator/crypto/concat_kdf.h"

#include <mbedtls/sha512.h>

#include <algorithm>

namespace vtsim {

bytes concat_kdf_sha512(byte_view shared_secret, byte_view other_info, std::size_t length) {
  bytes out;
  std::uint8_t digest[64];
  for (std::uint32_t counter = 1; out.size() < length; ++counter) {
    // The counter goes in as four big-endian bytes.
    const std::uint8_t count_bytes[4] = {static_cast<std::uint8_t>(counter >> 24), static_cast<std::uint8_t>(counter >> 16),
                                         static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
    mbedtls_sha512_context ctx;
    mbedtls_sha512_init(&ctx);
    mbedtls_sha512_starts_ret(&ctx, 0);
    mbedtls_sha512_update_ret(&ctx, count_bytes, 4);
    mbedtls_sha512_update_ret(&ctx, shared_secret.data(), shared_secret.size());
    mbedtls_sha512_update_ret(&ctx, other_info.data(), other_info.size());
    mbedtls_sha512_finish_ret(&ctx, digest);
    mbedtls_sha512_free(&ctx);
    // For length 100, counter 1 contributes 64 bytes and counter 2 contributes the first 36. A
    // length of 0 never enters the loop and returns an empty result.
    const std::size_t take = std::min<std::size_t>(64, length - out.size());
    out.insert(out.end(), digest, digest + take);
  }
  wipe(digest, sizeof digest);
  return out;
}

}  // namespace vtsim
