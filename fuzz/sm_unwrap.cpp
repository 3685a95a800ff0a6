// Secure-messaging unwrapping of a response's data part. The first byte
// picks how the rest reaches sm_unwrap: as it is (MAC almost never right);
// with a correct MAC appended (random plaintext behind a good MAC); or
// encrypted and MACed whole blocks, so that the input is exactly the
// plaintext the card sent, padding included. In that last form the result
// is checked against the padding rule: accepted exactly when the plaintext
// ends in v bytes of value v, 1 <= v <= 16, and then the plain data is the
// rest.
#include <algorithm>
#include <array>
#include <cstdint>
#include <vector>

#include "cardos/card_crypto.h"
#include "cardos/card_result.h"
#include "cardos/secure_messaging.h"
#include "fuzz/fuzz_input.h"

namespace {

constexpr std::array<std::uint8_t, 32> ENC_KEY{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                                               17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};
constexpr std::array<std::uint8_t, 32> MAC_KEY{99, 98, 97, 96, 95, 94, 93, 92, 91, 90, 89, 88, 87, 86, 85, 84,
                                               83, 82, 81, 80, 79, 78, 77, 76, 75, 74, 73, 72, 71, 70, 69, 68};

bool good_padding(const std::vector<std::uint8_t>& plain) {
  if (plain.empty()) return false;
  const std::uint8_t v = plain.back();
  if (v == 0 || v > 16 || v > plain.size()) return false;
  for (std::size_t i = plain.size() - v; i < plain.size(); ++i)
    if (plain[i] != v) return false;
  return true;
}

void append_mac(std::vector<std::uint8_t>& body) {
  std::array<std::uint8_t, 16> tag{};
  body.reserve(body.size() + tag.size());  // never a null pointer, also for no bytes at all
  if (vt::aes256_cmac(MAC_KEY, std::span(body.data(), body.size()), tag) != 0) vt::fuzz::invariant_broken();
  body.insert(body.end(), tag.begin(), tag.end());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  vt::fuzz::input in(data, size);
  const std::uint8_t mode = in.byte() % 3;
  const auto rest = in.rest();
  std::vector<std::uint8_t> plain(rest.begin(), rest.end());
  std::vector<std::uint8_t> body = plain;
  if (mode == 1) {
    append_mac(body);
  } else if (mode == 2) {
    plain.resize(plain.size() - plain.size() % 16);
    body = plain;
    if (!body.empty() && vt::aes256_cbc_encrypt(ENC_KEY, body) != 0) vt::fuzz::invariant_broken();
    append_mac(body);
  }

  // Exactly the body's size: a read or write past it shows.
  std::vector<std::uint8_t> buffer(body);
  std::size_t plain_length = 0;
  const int r = vt::sm_unwrap(buffer, ENC_KEY, MAC_KEY, plain_length);
  if (r == 0) vt::fuzz::require(plain_length + 16 <= buffer.size());
  if (mode == 2) {
    if (plain.empty()) {
      vt::fuzz::require(r == 0 && plain_length == 0);  // the MAC alone: empty data
    } else if (good_padding(plain)) {
      vt::fuzz::require(r == 0 && plain_length == plain.size() - plain.back());
      vt::fuzz::require(std::equal(plain.begin(), plain.begin() + static_cast<std::ptrdiff_t>(plain_length),
                                   buffer.begin()));
    } else {
      vt::fuzz::require(r == vt::SM_BAD_PADDING);
    }
  }
  return 0;
}
