/*
 * Parses password-less DER RSA private key bytes with mbedtls, exports the key's components and
 * writes each one to the object as a fixed-width big-endian attribute. A small wrapper owns the
 * mbedtls pk context, so every early return frees it. Every component is serialised into its own
 * wiped buffer before any attribute is set, so a failure leaves the object as it was.
 */
#include <array>
#include <cstddef>
#include <deque>

#include "pkcs11/mechanisms/unwrapped_rsa_key.h"

#include <mbedtls/bignum.h>
#include <mbedtls/pk.h>
#include <mbedtls/platform_util.h>
#include <mbedtls/rsa.h>

#include "pkcs11/mechanisms/mpi.h"
#include "pkcs11/mechanisms/secret_bytes.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

// Pairs mbedtls_pk_init with mbedtls_pk_free so the context is released on every return path;
// copying is deleted so it is freed exactly once.
class parsed_key {
 public:
  parsed_key() { mbedtls_pk_init(&pk_); }
  ~parsed_key() { mbedtls_pk_free(&pk_); }
  parsed_key(const parsed_key&) = delete;
  parsed_key& operator=(const parsed_key&) = delete;
  mbedtls_pk_context* get() { return &pk_; }

 private:
  mbedtls_pk_context pk_;
};

}  // namespace

CK_RV rsa_private_key_from_der(std::span<const CK_BYTE> der, pkcs11_object& key) {
  parsed_key pk;
  // An empty span is refused before parsing. Since no password is passed, an encrypted key fails
  // to parse, and a key of another type, such as EC, is refused by the type check.
  if (der.empty() || mbedtls_pk_parse_key(pk.get(), der.data(), der.size(), nullptr, 0) != 0 ||
      mbedtls_pk_get_type(pk.get()) != MBEDTLS_PK_RSA)
    return CKR_DATA_INVALID;
  mbedtls_rsa_context* rsa = mbedtls_pk_rsa(*pk.get());
  // b is the modulus length in bytes, e.g. 256 for a 2048-bit key, which gives 128-byte prime and
  // CRT fields.
  const std::size_t b = mbedtls_rsa_get_len(rsa);
  if (b == 0) return CKR_DATA_INVALID;

  mpi n, p, q, d, e, dp, dq, qp;
  // Both the plain and the CRT exports must succeed, so every attribute comes from the parsed key;
  // either one failing rejects the input.
  if (mbedtls_rsa_export(rsa, n.get(), p.get(), q.get(), d.get(), e.get()) != 0 ||
      mbedtls_rsa_export_crt(rsa, dp.get(), dq.get(), qp.get()) != 0)
    return CKR_DATA_INVALID;

  struct field {
    CK_ATTRIBUTE_TYPE type;
    mbedtls_mpi* number;
    std::size_t size;
  };
  const std::array<field, 8> fields{{
      {CKA_MODULUS, n.get(), b},
      {CKA_PRIME_1, p.get(), b / 2},
      {CKA_PRIME_2, q.get(), b / 2},
      {CKA_EXPONENT_1, dp.get(), b / 2},
      {CKA_EXPONENT_2, dq.get(), b / 2},
      {CKA_COEFFICIENT, qp.get(), b / 2},
      {CKA_PUBLIC_EXPONENT, e.get(), 4},
      {CKA_PRIVATE_EXPONENT, d.get(), b},
  }};
  // All fields are written out first so that a bad one changes nothing.
  std::deque<secret_bytes> values;
  for (const auto& f : fields) {
    // A deque leaves earlier elements in place as new ones are emplaced, which matters because
    // secret_bytes can be neither copied nor moved.
    auto& bytes = values.emplace_back(f.size);
    // mbedtls_mpi_write_binary left-pads with zeros and fails when the number needs more than
    // f.size bytes, e.g. a public exponent wider than 4 bytes.
    if (mbedtls_mpi_write_binary(f.number, bytes.data(), f.size) != 0) return CKR_DATA_INVALID;
  }
  // The indexes line up because values was filled in fields order; the buffers are wiped when
  // values goes out of scope on return.
  for (std::size_t i = 0; i < fields.size(); ++i)
    key.set_attribute(fields[i].type, values[i].data(), static_cast<CK_ULONG>(fields[i].size));
  return CKR_OK;
}

}  // namespace vt
