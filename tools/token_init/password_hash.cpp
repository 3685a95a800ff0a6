/*
 * Stores and checks a password as a PBKDF2-HMAC-SHA-256 key with a random 16-byte salt and an
 * iteration count, written as four '$'-separated parts: scheme, decimal count, hex salt and hex
 * key. make derives the key, text writes that form, parse reads it back with strict checks, and
 * matches derives the key again with the stored salt and count and compares the two in constant
 * time.
 */
#include "tools/token_init/password_hash.h"

// This header of mbed TLS 2.28 lacks its C linkage block.
extern "C" {
#include <mbedtls/constant_time.h>
}
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md.h>
#include <mbedtls/pkcs5.h>
#include <mbedtls/platform_util.h>

#include <algorithm>
#include <charconv>
#include <span>
#include <stdexcept>

namespace vt::token_init {
namespace {

constexpr std::string_view SCHEME = "pbkdf2-sha256";

std::array<std::uint8_t, 32> derive(std::string_view password, std::span<const std::uint8_t> salt,
                                    std::uint32_t iterations) {
  std::array<std::uint8_t, 32> key{};
  mbedtls_md_context_t md;
  mbedtls_md_init(&md);
  // The last argument 1 asks for an HMAC context, which PBKDF2 needs.
  int rc = mbedtls_md_setup(&md, mbedtls_md_info_from_type(MBEDTLS_MD_SHA256), 1);
  if (rc == 0) {
    rc = mbedtls_pkcs5_pbkdf2_hmac(&md, reinterpret_cast<const unsigned char*>(password.data()), password.size(),
                                   salt.data(), salt.size(), iterations, static_cast<std::uint32_t>(key.size()),
                                   key.data());
  }
  mbedtls_md_free(&md);
  // Only a broken build of mbed TLS fails here: never let it pass for a match.
  if (rc != 0) throw std::runtime_error("PBKDF2-HMAC-SHA-256 is not available");
  return key;
}

// Lower case, two digits per byte, high nibble first: byte 0x3a gives "3a".
std::string hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (std::uint8_t b : bytes) {
    out += digits[b >> 4];
    out += digits[b & 0x0F];
  }
  return out;
}

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

template <std::size_t N>
bool unhex(std::string_view text, std::array<std::uint8_t, N>& out) {
  // Exactly two digits per byte are required, so a 16-byte salt needs 32 characters; both cases of
  // hex digit are accepted.
  if (text.size() != 2 * N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    const int hi = nibble(text[2 * i]), lo = nibble(text[2 * i + 1]);
    if (hi < 0 || lo < 0) return false;
    out[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return true;
}

// The next '$'-separated part of `text`, taken off its front.
std::string_view next_part(std::string_view& text) {
  // For "a$b" this returns "a" and leaves "b"; with no '$' it returns all of text and leaves it
  // empty.
  const auto end = text.find('$');
  const std::string_view part = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
  return part;
}

bool random_bytes(std::span<std::uint8_t> out) {
  mbedtls_entropy_context entropy;
  mbedtls_ctr_drbg_context drbg;
  mbedtls_entropy_init(&entropy);
  mbedtls_ctr_drbg_init(&drbg);
  static constexpr unsigned char personal[] = "token_init password salt";
  // A fresh CTR-DRBG is seeded from the platform's entropy on each call; the personalisation
  // string is passed without its terminating zero.
  bool ok = mbedtls_ctr_drbg_seed(&drbg, mbedtls_entropy_func, &entropy, personal, sizeof personal - 1) == 0 &&
            mbedtls_ctr_drbg_random(&drbg, out.data(), out.size()) == 0;
  mbedtls_ctr_drbg_free(&drbg);
  mbedtls_entropy_free(&entropy);
  return ok;
}

}  // namespace

std::optional<password_hash> password_hash::make(std::string_view password, std::uint32_t iterations) {
  std::array<std::uint8_t, 16> salt{};
  // No salt means no hash, so a failing generator never yields a fixed salt.
  if (!random_bytes(salt)) return std::nullopt;
  return make(password, salt, iterations);
}

password_hash password_hash::make(std::string_view password, const std::array<std::uint8_t, 16>& salt,
                                  std::uint32_t iterations) {
  password_hash h;
  h.iterations = iterations;
  h.salt = salt;
  h.key = derive(password, salt, iterations);
  return h;
}

std::optional<password_hash> password_hash::parse(std::string_view text) {
  // Exactly three '$' means four parts, so none of the next_part calls below runs short and an
  // extra part is refused.
  if (std::count(text.begin(), text.end(), '$') != 3) return std::nullopt;
  password_hash h;
  if (next_part(text) != SCHEME) return std::nullopt;
  const std::string_view count = next_part(text);
  const auto [end, ec] = std::from_chars(count.data(), count.data() + count.size(), h.iterations);
  // from_chars fails on overflow and on a leading sign, and the end check refuses trailing
  // characters, as in "100x".
  if (ec != std::errc{} || end != count.data() + count.size() || count.empty()) return std::nullopt;
  // A count outside MIN_ITERATIONS to MAX_ITERATIONS is refused, which bounds the work matches
  // will do for a stored text.
  if (h.iterations < MIN_ITERATIONS || h.iterations > MAX_ITERATIONS) return std::nullopt;
  if (!unhex(next_part(text), h.salt)) return std::nullopt;
  if (!unhex(next_part(text), h.key) || !text.empty()) return std::nullopt;
  return h;
}

std::string password_hash::text() const {
  return std::string(SCHEME) + "$" + std::to_string(iterations) + "$" + hex(salt) + "$" + hex(key);
}

bool password_hash::matches(std::string_view password) const {
  std::array<std::uint8_t, 32> candidate = derive(password, salt, iterations);
  // The constant-time comparison takes the same time however many leading bytes agree; the
  // candidate key is zeroed afterwards.
  const bool same = mbedtls_ct_memcmp(candidate.data(), key.data(), key.size()) == 0;
  mbedtls_platform_zeroize(candidate.data(), candidate.size());
  return same;
}

}  // namespace vt::token_init
