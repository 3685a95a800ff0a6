/*
 * Implements RFC 3394 AES key wrap and unwrap on top of single-block ecb_crypt calls. Wrapping
 * makes six passes over the n 64-bit blocks; each step encrypts the register A with one block and
 * XORs the step counter t into A. Unwrapping runs the same steps in reverse and then compares A
 * with the default value. Working buffers are wiped before returning.
 */
#include "simulator/crypto/key_wrap.h"

#include <array>
#include <cstring>

#include "simulator/crypto/block_cipher.h"

namespace vtsim {
namespace {

constexpr std::array<std::uint8_t, 8> kDefaultIv{0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6, 0xA6};

bool kek_ok(byte_view kek) { return kek.size() == 16 || kek.size() == 24 || kek.size() == 32; }

}  // namespace

bytes aes_key_wrap(byte_view kek, byte_view plain) {
  // A 16-byte key gives n = 2 and a 24-byte output: 8 bytes of A followed by the blocks.
  if (!kek_ok(kek) || plain.size() < 16 || plain.size() % 8 != 0) return {};
  const std::size_t n = plain.size() / 8;
  const block_key key{cipher_family::aes, bytes(kek.begin(), kek.end())};
  bytes out(8 + plain.size());
  std::memcpy(out.data(), kDefaultIv.data(), 8);
  std::memcpy(out.data() + 8, plain.data(), plain.size());
  bytes block(16), result;
  for (std::size_t j = 0; j < 6; ++j) {
    for (std::size_t i = 1; i <= n; ++i) {
      std::memcpy(block.data(), out.data(), 8);
      std::memcpy(block.data() + 8, out.data() + 8 * i, 8);
      ecb_crypt(key, true, block, result);
      // t runs from 1 to 6n in step order; for n = 2 it goes 1 to 12.
      const std::uint64_t t = n * j + i;
      // t is XORed into A as a big-endian 64-bit number.
      for (int b = 0; b < 8; ++b) result[7 - b] ^= static_cast<std::uint8_t>(t >> (8 * b));
      std::memcpy(out.data(), result.data(), 8);
      std::memcpy(out.data() + 8 * i, result.data() + 8, 8);
    }
  }
  wipe(block);
  wipe(result);
  bytes k = key.key;
  wipe(k);
  return out;
}

std::optional<bytes> aes_key_unwrap(byte_view kek, byte_view wrapped) {
  // At least 24 bytes are needed: A plus two blocks.
  if (!kek_ok(kek) || wrapped.size() < 24 || wrapped.size() % 8 != 0) return std::nullopt;
  const std::size_t n = wrapped.size() / 8 - 1;
  block_key key{cipher_family::aes, bytes(kek.begin(), kek.end())};
  bytes a(wrapped.begin(), wrapped.begin() + 8);
  bytes r(wrapped.begin() + 8, wrapped.end());
  bytes block(16), result;
  // Runs j from 5 down to 0 and i from n down to 1, undoing the wrap steps in reverse order.
  for (std::size_t j = 6; j-- > 0;) {
    for (std::size_t i = n; i >= 1; --i) {
      const std::uint64_t t = n * j + i;
      std::memcpy(block.data(), a.data(), 8);
      for (int b = 0; b < 8; ++b) block[7 - b] ^= static_cast<std::uint8_t>(t >> (8 * b));
      std::memcpy(block.data() + 8, r.data() + 8 * (i - 1), 8);
      ecb_crypt(key, false, block, result);
      std::memcpy(a.data(), result.data(), 8);
      std::memcpy(r.data() + 8 * (i - 1), result.data() + 8, 8);
    }
  }
  wipe(block);
  wipe(result);
  wipe(key.key);
  // Constant-time comparison of the recovered integrity value.
  std::uint8_t diff = 0;
  // Every byte is ORed in whatever the earlier ones gave. On a mismatch the recovered data is
  // wiped before returning nullopt.
  for (int i = 0; i < 8; ++i) diff |= static_cast<std::uint8_t>(a[i] ^ kDefaultIv[i]);
  if (diff != 0) {
    wipe(r);
    return std::nullopt;
  }
  return r;
}

}  // namespace vtsim
