#pragma once
// What OpenSSL computes for the benchmarked operations: the reference every
// measured output is checked against, and the raw-library side of a
// comparison.
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace vt::bench {

using bytes = std::vector<std::uint8_t>;

// `digest`: "SHA256", "SHA512", ...; empty result when OpenSSL fails.
bytes openssl_digest(const std::string& digest, std::span<const std::uint8_t> data);
// HMAC with the named digest.
bytes openssl_hmac(const std::string& digest, std::span<const std::uint8_t> key, std::span<const std::uint8_t> data);
// Encryption without padding; `cipher`: "AES-256-CBC", "AES-128-ECB", "DES-EDE3-CBC", ...
bytes openssl_encrypt(const std::string& cipher, std::span<const std::uint8_t> key, std::span<const std::uint8_t> iv,
                      std::span<const std::uint8_t> data);

// The same operations writing into caller memory, for timing: false when
// OpenSSL fails.
bool openssl_digest_into(const std::string& digest, std::span<const std::uint8_t> data, std::uint8_t* out);
bool openssl_encrypt_into(const std::string& cipher, std::span<const std::uint8_t> key,
                          std::span<const std::uint8_t> iv, std::span<const std::uint8_t> data, std::uint8_t* out);

}  // namespace vt::bench
