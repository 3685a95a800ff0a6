// The access password as it is kept in the settings: a salted PBKDF2-HMAC-
// SHA-256 derived key, written as
//   pbkdf2-sha256$<iterations>$<salt, 32 hex digits>$<derived key, 64 hex digits>
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace vt::token_init {

struct password_hash {
  static constexpr std::uint32_t DEFAULT_ITERATIONS = 600'000;
  // Fewer would make the hash cheap to attack; more would keep the operator
  // waiting for seconds at every Initialize.
  static constexpr std::uint32_t MIN_ITERATIONS = 10'000;
  static constexpr std::uint32_t MAX_ITERATIONS = 10'000'000;

  std::uint32_t iterations = DEFAULT_ITERATIONS;
  std::array<std::uint8_t, 16> salt{};
  std::array<std::uint8_t, 32> key{};

  // The hash of `password` with a fresh random salt; nullopt when the
  // system's random source fails.
  static std::optional<password_hash> make(std::string_view password, std::uint32_t iterations = DEFAULT_ITERATIONS);
  // The hash of `password` with the given salt.
  static password_hash make(std::string_view password, const std::array<std::uint8_t, 16>& salt,
                            std::uint32_t iterations);
  static std::optional<password_hash> parse(std::string_view text);
  std::string text() const;

  // Whether `password` is the one hashed: case-sensitive, whole string, the
  // derived keys compared in constant time.
  bool matches(std::string_view password) const;
};

}  // namespace vt::token_init
