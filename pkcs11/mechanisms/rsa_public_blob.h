// rsa_public_blob: the 264-byte public-key record the RSA handler builds from
// a public key object before a software operation, and the form in which the
// card's public-key export delivers a new key: bit length (little-endian),
// modulus right-aligned in 256 bytes, public exponent right-aligned in 4.
// rsa_public_key is that key in mbed TLS, for the public-key operations.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <mbedtls/rsa.h>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object;

struct rsa_public_blob {
  static constexpr std::size_t size = 264;
  static constexpr std::size_t modulus_at = 4;
  static constexpr std::size_t modulus_field = 256;
  static constexpr std::size_t exponent_at = 260;
  static constexpr std::size_t exponent_field = 4;

  std::array<std::uint8_t, size> bytes{};

  // From the key's CKA_MODULUS and CKA_PUBLIC_EXPONENT: the read error when
  // one is absent; CKR_KEY_SIZE_RANGE for a modulus that is not 128 or 256
  // bytes; CKR_ATTRIBUTE_VALUE_INVALID for an exponent that is empty, longer
  // than 4 significant bytes or even.
  static CK_RV from_key(const pkcs11_object& key, rsa_public_blob& blob);

  [[nodiscard]] std::uint32_t bits() const;
  // The last `bits`/8 bytes of the modulus field.
  [[nodiscard]] std::span<const std::uint8_t> modulus() const;
  [[nodiscard]] std::span<const std::uint8_t, exponent_field> exponent() const {
    return std::span(bytes).subspan<exponent_at, exponent_field>();
  }
};

class rsa_public_key {
 public:
  rsa_public_key();
  ~rsa_public_key();
  rsa_public_key(const rsa_public_key&) = delete;
  rsa_public_key& operator=(const rsa_public_key&) = delete;

  // CKR_FUNCTION_FAILED when mbed TLS does not accept the key.
  CK_RV load(const rsa_public_blob& blob);
  [[nodiscard]] std::size_t size() const { return mbedtls_rsa_get_len(&rsa_); }

  // data^e mod n in place; `data` must have the modulus length (else
  // CKR_DATA_LEN_RANGE). A value not below the modulus: CKR_FUNCTION_FAILED.
  CK_RV raw(std::span<std::uint8_t> data);
  // n − value in place; `value` of the modulus length and below n (else
  // CKR_DATA_LEN_RANGE, CKR_FUNCTION_FAILED).
  CK_RV complement(std::span<std::uint8_t> value);
  // value becomes the smaller of value and n − value.
  CK_RV smaller_of_complement(std::span<std::uint8_t> value);
  // PKCS#1 v1.5 block type 2 encryption into `out` of the modulus length,
  // with padding from the module's strong random source.
  CK_RV encrypt_pkcs1(std::span<const std::uint8_t> data, std::span<std::uint8_t> out);
  // PKCS#1 v1.5 signature verification; `hash` 0 (or one without a DigestInfo
  // of mbed TLS's, as SHA-224 has) takes the data as the signed bytes.
  // Mismatch: CKR_SIGNATURE_INVALID.
  CK_RV verify_pkcs1(std::uint32_t hash, std::span<const std::uint8_t> data, std::span<const std::uint8_t> signature);

 private:
  mbedtls_rsa_context rsa_;
};

}  // namespace vt
