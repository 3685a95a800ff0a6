/*
 * Packs a public key object's modulus and exponent into a fixed 264-byte record and loads that
 * record into an mbed TLS RSA context for public-key operations. from_key validates the two values
 * and right-aligns them, and load reads them back through modulus() and exponent(). raw,
 * complement, smaller_of_complement, encrypt_pkcs1 and verify_pkcs1 need a successful load first,
 * and they check lengths against the loaded modulus length. rsa_public_key owns the context and
 * frees it in its destructor, so it cannot be copied.
 */
#include "pkcs11/mechanisms/rsa_public_blob.h"

#include <algorithm>
#include <array>

#include <mbedtls/bignum.h>

#include "cardos/strong_random.h"
#include "pkcs11/mechanisms/card_hash.h"
#include "pkcs11/mechanisms/mpi.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

std::span<const std::uint8_t> significant(std::span<const std::uint8_t> n) {
  // Drops leading zero bytes; an empty or all-zero value gives an empty span, which from_key
  // rejects.
  const auto first = std::find_if(n.begin(), n.end(), [](std::uint8_t b) { return b != 0; });
  return n.subspan(static_cast<std::size_t>(first - n.begin()));
}

}  // namespace

CK_RV rsa_public_blob::from_key(const pkcs11_object& key, rsa_public_blob& blob) {
  const auto* modulus = key.find_attribute(CKA_MODULUS);
  const auto* exponent = key.find_attribute(CKA_PUBLIC_EXPONENT);
  if (modulus == nullptr || exponent == nullptr) return CKR_ATTRIBUTE_TYPE_INVALID;
  const auto n = modulus->bytes();
  // Leading zero bytes are not stripped from the modulus, so the attribute's length alone decides
  // between 1024 and 2048 bits.
  if (n.size() != 128 && n.size() != 256) return CKR_KEY_SIZE_RANGE;
  const auto e = significant(exponent->bytes());
  // After stripping, the exponent must fit the 4-byte field and be odd; 65537 strips to 01 00 01
  // and passes.
  if (e.empty() || e.size() > exponent_field || (e.back() & 1U) == 0) return CKR_ATTRIBUTE_VALUE_INVALID;
  // Zeroed first so that the unused left part of each right-aligned field reads as leading zeros.
  blob.bytes.fill(0);
  const auto bits = static_cast<std::uint32_t>(8 * n.size());
  // Little-endian: a 256-byte modulus gives 2048, stored as 00 08 00 00.
  for (std::size_t i = 0; i < 4; ++i) blob.bytes[i] = static_cast<std::uint8_t>(bits >> (8 * i));
  // A 128-byte modulus starts at 4 + 256 − 128 = 132 and ends at the end of its field. The 3-byte
  // exponent 01 00 01 starts at 260 + 4 − 3 = 261.
  std::ranges::copy(n, blob.bytes.begin() + static_cast<std::ptrdiff_t>(modulus_at + modulus_field - n.size()));
  std::ranges::copy(e, blob.bytes.begin() + static_cast<std::ptrdiff_t>(exponent_at + exponent_field - e.size()));
  return CKR_OK;
}

std::uint32_t rsa_public_blob::bits() const {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(bytes[i]) << (8 * i);
  return v;
}

std::span<const std::uint8_t> rsa_public_blob::modulus() const {
  // Clamped to the field, so a bit count above 2048 cannot reach past it. 1024 bits gives the 128
  // bytes from 132.
  const std::size_t n = std::min<std::size_t>(bits() / 8, modulus_field);
  return std::span(bytes).subspan(modulus_at + modulus_field - n, n);
}

// The context starts with PKCS#1 v1.5 padding; encrypt_pkcs1 and verify_pkcs1 set it again before
// each use.
rsa_public_key::rsa_public_key() { mbedtls_rsa_init(&rsa_, MBEDTLS_RSA_PKCS_V15, 0); }
rsa_public_key::~rsa_public_key() { mbedtls_rsa_free(&rsa_); }

CK_RV rsa_public_key::load(const rsa_public_blob& blob) {
  const auto n = blob.modulus();
  const auto e = blob.exponent();
  // Only n and e are imported; mbedtls_rsa_complete fills in what it can and check_pubkey rejects
  // unusable values. A bit count below 8 gives an empty modulus, which is rejected before import.
  if (n.empty() || mbedtls_rsa_import_raw(&rsa_, n.data(), n.size(), nullptr, 0, nullptr, 0, nullptr, 0, e.data(),
                                          e.size()) != 0 ||
      mbedtls_rsa_complete(&rsa_) != 0 || mbedtls_rsa_check_pubkey(&rsa_) != 0)
    return CKR_FUNCTION_FAILED;
  return CKR_OK;
}

CK_RV rsa_public_key::raw(std::span<std::uint8_t> data) {
  if (data.size() != size()) return CKR_DATA_LEN_RANGE;
  // mbed TLS writes a full modulus length into out; 256 bytes holds the largest accepted key, and
  // the result is copied back over data.
  std::array<std::uint8_t, rsa_public_blob::modulus_field> out{};
  if (mbedtls_rsa_public(&rsa_, data.data(), out.data()) != 0) return CKR_FUNCTION_FAILED;
  std::copy_n(out.begin(), data.size(), data.begin());
  return CKR_OK;
}

CK_RV rsa_public_key::complement(std::span<std::uint8_t> value) {
  if (value.size() != size()) return CKR_DATA_LEN_RANGE;
  mpi n, v, r;
  // n is read back from the context. A value ≥ n is refused, so the subtraction cannot go
  // negative, and the result is written at the same width with leading zeros.
  if (mbedtls_rsa_export(&rsa_, n.get(), nullptr, nullptr, nullptr, nullptr) != 0 ||
      mbedtls_mpi_read_binary(v.get(), value.data(), value.size()) != 0 || mbedtls_mpi_cmp_mpi(v.get(), n.get()) >= 0 ||
      mbedtls_mpi_sub_mpi(r.get(), n.get(), v.get()) != 0 ||
      mbedtls_mpi_write_binary(r.get(), value.data(), value.size()) != 0)
    return CKR_FUNCTION_FAILED;
  return CKR_OK;
}

CK_RV rsa_public_key::smaller_of_complement(std::span<std::uint8_t> value) {
  std::array<std::uint8_t, rsa_public_blob::modulus_field> other{};
  if (value.size() > other.size()) return CKR_DATA_LEN_RANGE;
  // complement works in place, so it runs on a copy, and value is overwritten only when the
  // complement is smaller. complement's own size check fails a value that is not of the modulus
  // length.
  const auto rest = std::span(other).first(value.size());
  std::ranges::copy(value, rest.begin());
  if (CK_RV rv = complement(rest); rv != CKR_OK) return rv;
  // Big-endian strings of one length compare as numbers.
  if (std::ranges::lexicographical_compare(rest, value)) std::ranges::copy(rest, value.begin());
  return CKR_OK;
}

CK_RV rsa_public_key::encrypt_pkcs1(std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  // out must hold the modulus length; data too long for the padding makes mbed TLS fail, reported
  // as CKR_FUNCTION_FAILED.
  if (out.size() < size()) return CKR_BUFFER_TOO_SMALL;
  mbedtls_rsa_set_padding(&rsa_, MBEDTLS_RSA_PKCS_V15, 0);
  return mbedtls_rsa_rsaes_pkcs1_v15_encrypt(&rsa_, strong_random_callback, nullptr, MBEDTLS_RSA_PUBLIC, data.size(),
                                             data.data(), out.data()) == 0
             ? CKR_OK
             : CKR_FUNCTION_FAILED;
}

CK_RV rsa_public_key::verify_pkcs1(std::uint32_t hash, std::span<const std::uint8_t> data,
                                   std::span<const std::uint8_t> signature) {
  if (signature.size() != size()) return CKR_SIGNATURE_LEN_RANGE;
  const mbedtls_md_type_t md = card_hash::md_type(hash);
  // With a hash that has a DigestInfo, data must be exactly one digest long; with MBEDTLS_MD_NONE
  // its length is left to mbed TLS.
  if (md != MBEDTLS_MD_NONE && data.size() != card_hash::size_of(hash)) return CKR_SIGNATURE_INVALID;
  mbedtls_rsa_set_padding(&rsa_, MBEDTLS_RSA_PKCS_V15, 0);
  const int err = mbedtls_rsa_rsassa_pkcs1_v15_verify(&rsa_, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, md,
                                                      static_cast<unsigned int>(data.size()), data.data(),
                                                      signature.data());
  return err == 0 ? CKR_OK : CKR_SIGNATURE_INVALID;
}

}  // namespace vt
