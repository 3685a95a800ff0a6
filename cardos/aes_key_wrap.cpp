/*
 * Implements the key wrap and unwrap of RFC 3394 over mbed TLS's single-block AES in ECB mode.
 * Wrap makes six passes over the n 64-bit blocks of the plaintext: each step encrypts the 8-byte
 * register A joined with one block, then XORs A with the step counter. Unwrap walks the same steps
 * backwards under a decryption key and finally checks that A has come back to the default value.
 * Both keep A and the current block in one 16-byte array that is wiped on scope exit, and both
 * zero their output when a block operation fails.
 */
#include "cardos/aes_key_wrap.h"

#include <algorithm>
#include <array>

#include <mbedtls/aes.h>

#include "cardos/aes_context.h"
#include "cardos/card_bytes.h"

namespace vt {
namespace {

constexpr std::uint8_t DEFAULT_IV[8] = {0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

bool kek_size_ok(std::size_t n) { return n == 16 || n == 24 || n == 32; }

// A ^= t, with t as a 64-bit big-endian number.
void xor_counter(std::uint8_t* a, std::uint64_t t) {
  // Walks from the last byte back, shifting t right by 8 each step, so the lowest counter byte
  // lands in a[7]; for t = 7 only a[7] changes.
  for (int i = 7; i >= 0; --i, t >>= 8) a[i] ^= static_cast<std::uint8_t>(t);
}

}  // namespace

int aes_key_wrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> plain,
                 std::span<std::uint8_t> out) {
  if (!kek_size_ok(kek.size()) || plain.size() < 16 || plain.size() % 8 != 0 ||
      out.size() < plain.size() + 8)
    return -1;
  aes_context aes;
  int rc = mbedtls_aes_setkey_enc(&aes.ctx, kek.data(), static_cast<unsigned>(kek.size() * 8));
  if (rc != 0) return rc;

  const std::size_t n = plain.size() / 8;
  std::uint8_t* r = out.data() + 8;  // R[1..n] live in out after A
  std::copy(plain.begin(), plain.end(), r);
  wiped_array<16> block;
  std::copy(std::begin(DEFAULT_IV), std::end(DEFAULT_IV), block.begin());
  // Six rounds of n steps, with step i of round j using counter n*j+i+1; a 16-byte plain (n = 2)
  // runs the counter from 1 to 12.
  for (std::uint64_t j = 0; j < 6; ++j) {
    for (std::size_t i = 0; i < n; ++i) {
      std::copy(r + 8 * i, r + 8 * i + 8, block.begin() + 8);
      rc = mbedtls_aes_crypt_ecb(&aes.ctx, MBEDTLS_AES_ENCRYPT, block.data(), block.data());
      if (rc != 0) {
        wipe(out.data(), plain.size() + 8);
        return rc;
      }
      xor_counter(block.data(), n * j + i + 1);
      // After the encryption, the high half of block is the new A (with the counter XORed in) and
      // the low half becomes the new R[i].
      std::copy(block.begin() + 8, block.end(), r + 8 * i);
    }
  }
  // The final A leads the result, so a 16-byte key wraps to 24 bytes.
  std::copy(block.begin(), block.begin() + 8, out.begin());
  return 0;
}

int aes_key_unwrap(std::span<const std::uint8_t> kek, std::span<const std::uint8_t> wrapped,
                   std::span<std::uint8_t> out) {
  if (!kek_size_ok(kek.size()) || wrapped.size() < 24 || wrapped.size() % 8 != 0 ||
      out.size() < wrapped.size() - 8)
    return -1;
  aes_context aes;
  int rc = mbedtls_aes_setkey_dec(&aes.ctx, kek.data(), static_cast<unsigned>(kek.size() * 8));
  if (rc != 0) return rc;

  // n counts the blocks after A; 24 wrapped bytes give n = 2 and 16 bytes of output.
  const std::size_t n = wrapped.size() / 8 - 1;
  std::uint8_t* r = out.data();
  std::copy(wrapped.begin() + 8, wrapped.end(), r);
  wiped_array<16> block;
  std::copy(wrapped.begin(), wrapped.begin() + 8, block.begin());
  // Runs j from 5 down to 0 and i from n-1 down to 0, so each step undoes the matching wrap step;
  // the counter is XORed out of A before decrypting, the reverse of wrap's order.
  for (std::uint64_t j = 6; j-- > 0;) {
    for (std::size_t i = n; i-- > 0;) {
      xor_counter(block.data(), n * j + i + 1);
      std::copy(r + 8 * i, r + 8 * i + 8, block.begin() + 8);
      rc = mbedtls_aes_crypt_ecb(&aes.ctx, MBEDTLS_AES_DECRYPT, block.data(), block.data());
      if (rc != 0) {
        wipe(out.data(), 8 * n);
        return rc;
      }
      std::copy(block.begin() + 8, block.end(), r + 8 * i);
    }
  }
  std::uint8_t diff = 0;
  // Collects the differences of all 8 bytes before testing, so the check takes the same steps
  // whichever byte differs.
  for (int i = 0; i < 8; ++i) diff |= static_cast<std::uint8_t>(block[i] ^ DEFAULT_IV[i]);
  if (diff != 0) {
    wipe(out.data(), 8 * n);
    return -2;
  }
  return 0;
}

}  // namespace vt
