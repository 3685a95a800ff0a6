// Secret-key generation, wrapping and unwrapping with the software ciphers.
#include <gtest/gtest.h>

#include <array>

#include "tests/unit/mechanisms/mechanism_test_support.h"

#include <mbedtls/pk.h>
#include <mbedtls/rsa.h>

#include "cardos/strong_random.h"

namespace vt::test {
namespace {

// Builds the bare template a key generation receives: the secret-key class and, only when given,
// CKA_VALUE_LEN.
std::shared_ptr<pkcs11_object> new_secret(std::optional<CK_ULONG> value_len) {
  auto key = std::make_shared<pkcs11_object>();
  key->select_class(CKO_SECRET_KEY);
  if (value_len) key->set_ulong(CKA_VALUE_LEN, *value_len);
  return key;
}

// Copies an attribute's bytes out, or returns an empty vector when the attribute is absent, so a
// comparison fails instead of dereferencing null.
bytes value_of(const pkcs11_object& o, CK_ATTRIBUTE_TYPE type = CKA_VALUE) {
  const auto* record = o.find_attribute(type);
  return record ? bytes(record->bytes().begin(), record->bytes().end()) : bytes{};
}

// DES3 defaults to 24 bytes and takes 16 but not 20, and DES is 8 with no other length. AES needs
// CKA_VALUE_LEN and takes 32 but not 20. RC4 accepts 256 and not 257, and RC2 refuses 0. A missing
// length gives CKR_ATTRIBUTE_TYPE_INVALID, while a bad one gives CKR_ATTRIBUTE_VALUE_INVALID or
// CKR_KEY_SIZE_RANGE.
TEST(key_generation, lengths_by_mechanism) {
  struct row {
    CK_MECHANISM_TYPE type;
    std::optional<CK_ULONG> value_len;
    CK_RV rv;
    std::size_t length;
  };
  const std::array rows{
      row{CKM_DES3_KEY_GEN, std::nullopt, CKR_OK, 24},
      row{CKM_DES3_KEY_GEN, 16, CKR_OK, 16},
      row{CKM_DES3_KEY_GEN, 20, CKR_ATTRIBUTE_VALUE_INVALID, 0},
      row{CKM_DES_KEY_GEN, std::nullopt, CKR_OK, 8},
      row{CKM_DES_KEY_GEN, 16, CKR_ATTRIBUTE_VALUE_INVALID, 0},
      row{CKM_AES_KEY_GEN, 32, CKR_OK, 32},
      row{CKM_AES_KEY_GEN, std::nullopt, CKR_ATTRIBUTE_TYPE_INVALID, 0},
      row{CKM_AES_KEY_GEN, 20, CKR_ATTRIBUTE_VALUE_INVALID, 0},
      row{CKM_RC4_KEY_GEN, 256, CKR_OK, 256},
      row{CKM_RC4_KEY_GEN, 257, CKR_KEY_SIZE_RANGE, 0},
      row{CKM_RC2_KEY_GEN, 0, CKR_KEY_SIZE_RANGE, 0},
      row{CKM_RC2_KEY_GEN, std::nullopt, CKR_ATTRIBUTE_TYPE_INVALID, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.type << " " << r.value_len.value_or(0));
    // A fresh host per row; every successful row expects the same byte sequence from it.
    fake_host host;
    auto key = new_secret(r.value_len);
    op g(host, r.type, key);
    ASSERT_NE(g.ctx, nullptr);
    ASSERT_EQ(g->generate_key(), r.rv);
    if (r.rv != CKR_OK) {
      EXPECT_FALSE(key->has_attribute(CKA_VALUE));
      continue;
    }
    // The bytes are the card's.
    bytes expected(r.length);
    // The expected bytes count up from 0x10, so a 16-byte DES3 key is 0x10 through 0x1f.
    for (std::size_t i = 0; i < r.length; ++i) expected[i] = static_cast<CK_BYTE>(0x10 + i);
    EXPECT_EQ(value_of(*key), expected);
  }
}

TEST(key_generation, card_failure_is_returned) {
  fake_host host;
  // The host's random call fails with this status, and generate_key must return it unchanged
  // without writing a value.
  host.random_result = 0x6982;
  auto key = new_secret(16);
  op g(host, CKM_AES_KEY_GEN, key);
  EXPECT_EQ(g->generate_key(), 0x6982u);
  EXPECT_FALSE(key->has_attribute(CKA_VALUE));
}

// Wrapping a 16-byte secret with AES ECB yields exactly 16 bytes with no padding, and the result
// must equal a fixed ciphertext.
TEST(wrapping, aes_wraps_secret_values_and_refuses_private_keys) {
  fake_host host;
  const bytes kek = hex("000102030405060708090a0b0c0d0e0f");
  op w(host, CKM_AES_ECB, secret_key(kek));
  auto target = secret_key(hex("00112233445566778899aabbccddeeff"));
  CK_ULONG n = 0;
  ASSERT_EQ(w->wrap_key(*target, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 16u);
  bytes wrapped(n);
  ASSERT_EQ(w->wrap_key(*target, wrapped.data(), &n), CKR_OK);
  EXPECT_EQ(to_hex(wrapped), "69c4e0d86a7b0430d8cdb78070b4c55a");

  op p(host, CKM_AES_ECB, secret_key(kek));
  auto private_key = key_object(CKO_PRIVATE_KEY, pattern(16));
  // A private-key object is not wrapped whatever buffer is given.
  EXPECT_EQ(p->wrap_key(*private_key, wrapped.data(), &n), CKR_FUNCTION_NOT_SUPPORTED);
}

// Wraps a 20-byte secret with DES3 CBC PAD and an 8-byte IV, then unwraps it into three templates.
// A secret key receives the bytes as CKA_VALUE, a data object is refused as inconsistent, and a
// private key refuses bytes that do not parse.
TEST(wrapping, unwrap_by_class_of_the_new_object) {
  fake_host host;
  const bytes kek = pattern(24, 4);
  const bytes secret = pattern(20, 8);
  op w(host, CKM_DES3_CBC_PAD, secret_key(kek), pattern(8, 1));
  // 64 bytes covers the 20-byte secret padded to 24.
  CK_ULONG n = 64;
  bytes wrapped(n);
  ASSERT_EQ(w->wrap_key(*secret_key(secret), wrapped.data(), &n), CKR_OK);
  wrapped.resize(n);

  pkcs11_object secret_out;
  secret_out.select_class(CKO_SECRET_KEY);
  // Each unwrap uses its own context with the same key and IV as the wrap.
  op u(host, CKM_DES3_CBC_PAD, secret_key(kek), pattern(8, 1));
  ASSERT_EQ(u->unwrap_key(wrapped.data(), static_cast<CK_ULONG>(wrapped.size()), secret_out), CKR_OK);
  EXPECT_EQ(value_of(secret_out), secret);

  pkcs11_object data_out;
  data_out.select_class(CKO_DATA);
  op d(host, CKM_DES3_CBC_PAD, secret_key(kek), pattern(8, 1));
  EXPECT_EQ(d->unwrap_key(wrapped.data(), static_cast<CK_ULONG>(wrapped.size()), data_out),
            CKR_WRAPPING_KEY_TYPE_INCONSISTENT);

  // Twenty random bytes are no RSA key.
  pkcs11_object private_out;
  private_out.select_class(CKO_PRIVATE_KEY);
  op r(host, CKM_DES3_CBC_PAD, secret_key(kek), pattern(8, 1));
  EXPECT_EQ(r->unwrap_key(wrapped.data(), static_cast<CK_ULONG>(wrapped.size()), private_out), CKR_DATA_INVALID);
  // A failed parse leaves no components on the object.
  EXPECT_FALSE(private_out.has_attribute(CKA_MODULUS));
}

// Generates an RSA-1024 key with mbedtls and wraps its PKCS#1 DER as a secret value using AES CBC
// PAD. It then checks that unwrapping into a private-key template fills the components in a fixed
// order and at fixed sizes.
TEST(wrapping, unwrapped_rsa_private_key_gets_its_components) {
  // A 1024-bit key in PKCS#1 DER, made here.
  mbedtls_pk_context pk;
  mbedtls_pk_init(&pk);
  ASSERT_EQ(mbedtls_pk_setup(&pk, mbedtls_pk_info_from_type(MBEDTLS_PK_RSA)), 0);
  ASSERT_EQ(mbedtls_rsa_gen_key(mbedtls_pk_rsa(pk), strong_random_callback, nullptr, 1024, 65537), 0);
  bytes der(2048);
  const int len = mbedtls_pk_write_key_der(&pk, der.data(), der.size());
  ASSERT_GT(len, 0);
  der.erase(der.begin(), der.end() - len);  // written at the end of the buffer
  bytes modulus(128), d(128);
  mbedtls_rsa_context* rsa = mbedtls_pk_rsa(pk);
  // Only the modulus and private exponent are exported, 128 bytes each, to compare with the
  // unwrapped attributes.
  ASSERT_EQ(mbedtls_rsa_export_raw(rsa, modulus.data(), 128, nullptr, 0, nullptr, 0, d.data(), 128, nullptr, 0), 0);
  mbedtls_pk_free(&pk);

  fake_host host;
  const bytes kek = pattern(32, 6);
  op w(host, CKM_AES_CBC_PAD, secret_key(kek), pattern(16, 2));
  // Room for the DER plus at most one 16-byte padding block.
  CK_ULONG n = static_cast<CK_ULONG>(der.size() + 16);
  bytes wrapped(n);
  ASSERT_EQ(w->wrap_key(*secret_key(der), wrapped.data(), &n), CKR_OK);
  wrapped.resize(n);

  pkcs11_object key;
  key.select_class(CKO_PRIVATE_KEY);
  op u(host, CKM_AES_CBC_PAD, secret_key(kek), pattern(16, 2));
  ASSERT_EQ(u->unwrap_key(wrapped.data(), n, key), CKR_OK);

  // Expected order after the class, with byte lengths: 128 for the modulus and private exponent,
  // 64 for each prime, CRT exponent and the coefficient, 4 for the public exponent.
  const std::array<std::pair<CK_ATTRIBUTE_TYPE, std::size_t>, 8> order{{
      {CKA_MODULUS, 128}, {CKA_PRIME_1, 64}, {CKA_PRIME_2, 64}, {CKA_EXPONENT_1, 64}, {CKA_EXPONENT_2, 64},
      {CKA_COEFFICIENT, 64}, {CKA_PUBLIC_EXPONENT, 4}, {CKA_PRIVATE_EXPONENT, 128},
  }};
  std::size_t i = 0;
  for (const auto& record : key.attributes()) {
    if (i == order.size()) break;
    // CKA_CLASS is skipped wherever it sits. The loop stops after eight records, so any later
    // attributes go unchecked.
    if (record.type() == CKA_CLASS) continue;
    EXPECT_EQ(record.type(), order[i].first) << i;
    EXPECT_EQ(record.length(), order[i].second) << i;
    ++i;
  }
  EXPECT_EQ(value_of(key, CKA_MODULUS), modulus);
  EXPECT_EQ(value_of(key, CKA_PRIVATE_EXPONENT), d);
  // 65537, the exponent given to mbedtls_rsa_gen_key, stored as four big-endian bytes.
  EXPECT_EQ(to_hex(value_of(key, CKA_PUBLIC_EXPONENT)), "00010001");
}

}  // namespace
}  // namespace vt::test
