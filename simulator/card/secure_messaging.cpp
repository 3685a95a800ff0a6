/*
 * The card's side of secure messaging. On a command the MAC is checked first, with AES-CMAC under
 * the MAC key, and only after it matches is the ciphertext decrypted with AES-CBC under the
 * encryption key and a zero IV, then unpadded. A response goes the other way: pad16, encrypt, then
 * append the MAC of the ciphertext. No state is kept between calls.
 */
#include "simulator/card/secure_messaging.h"

#include "simulator/card/status.h"
#include "simulator/crypto/block_cipher.h"

namespace vtsim {
namespace {

block_key aes_key(const sm_key& k) { return {cipher_family::aes, bytes(k.begin(), k.end())}; }

// All 16 bytes are always compared and the differences ORed, so the time taken does not depend on
// where the tags differ.
bool tags_equal(const std::array<std::uint8_t, 16>& a, byte_view b) {
  std::uint8_t diff = 0;
  for (std::size_t i = 0; i < 16; ++i) diff |= static_cast<std::uint8_t>(a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace

bytes pad16(byte_view data) {
  bytes out(data.begin(), data.end());
  const std::size_t p = 16 - data.size() % 16;
  out.insert(out.end(), p, static_cast<std::uint8_t>(p));
  return out;
}

unwrap_result sm_unwrap_command(const command_apdu& c, const sm_key& enc, const sm_key& mac) {
  // Fewer than 16 bytes cannot even hold the MAC.
  if (c.data.size() < 16) return {std::nullopt, sw::sm_missing};
  const std::size_t cipher_length = c.data.size() - 16;
  if (cipher_length % 16 != 0) return {std::nullopt, sw::sm_incorrect};
  // The MAC input is the command as encoded up to the end of the ciphertext.
  const byte_view mac_input = c.raw.subspan(0, c.header_length + cipher_length);
  if (!tags_equal(aes_cmac(mac, mac_input), c.data.subspan(cipher_length))) return {std::nullopt, sw::sm_incorrect};
  // A MAC with no ciphertext means the command carried no data.
  if (cipher_length == 0) return {bytes{}, 0};
  block_key key = aes_key(enc);
  bytes iv(16, 0), plain;
  cbc_crypt(key, false, iv, c.data.subspan(0, cipher_length), plain);
  wipe(key.key);
  // Trailing padding is checked byte by byte, e.g. a block ending 04 04 04 04 loses 4 bytes.
  const std::uint8_t p = plain.back();
  bool good = p >= 1 && p <= 16;
  for (std::size_t i = 0; good && i < p; ++i) good = plain[plain.size() - 1 - i] == p;
  if (!good) {
    wipe(plain);
    return {std::nullopt, sw::sm_incorrect};
  }
  plain.resize(plain.size() - p);
  return {std::move(plain), 0};
}

bytes sm_wrap_response(byte_view plain, const sm_key& enc, const sm_key& mac) {
  block_key key = aes_key(enc);
  bytes padded = pad16(plain);
  bytes iv(16, 0), out;
  cbc_crypt(key, true, iv, padded, out);
  wipe(padded);
  wipe(key.key);
  const auto tag = aes_cmac(mac, out);
  out.insert(out.end(), tag.begin(), tag.end());
  return out;
}

}  // namespace vtsim
