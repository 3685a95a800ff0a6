// Digests, HMAC and key derivation by digest.
#include <gtest/gtest.h>

#include <array>
#include <optional>

#include "tests/unit/mechanisms/mechanism_test_support.h"

namespace vt::test {
namespace {

// m448 is 56 bytes and m896 is 112 bytes. The first is used with the 64-byte-block hashes (MD5,
// SHA-1, SHA-224, SHA-256), the second with the 128-byte-block ones (SHA-384, SHA-512 and its
// truncated forms).
const std::string m448 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
const std::string m896 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrsmnopqrstnopqrstu";

struct digest_case {
  CK_MECHANISM_TYPE type;
  std::string message;
  // The expected output as lowercase hex, compared with to_hex of the produced bytes.
  const char* digest;
};

// FIPS 180-4 examples (RFC 1321 for MD5).
const std::array digest_cases{
    digest_case{CKM_MD5, "abc", "900150983cd24fb0d6963f7d28e17f72"},
    digest_case{CKM_MD5, m448, "8215ef0796a20bcaaae116d3876c664a"},
    digest_case{CKM_SHA_1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
    digest_case{CKM_SHA_1, m448, "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
    digest_case{CKM_SHA224, "abc", "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
    digest_case{CKM_SHA224, m448, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    digest_case{CKM_SHA256, "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    digest_case{CKM_SHA256, m448, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    digest_case{CKM_SHA384, "abc",
                "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
    digest_case{CKM_SHA384, m896,
                "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
    digest_case{CKM_SHA512, "abc",
                "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
                "454d4423643ce80e2a9ac94fa54ca49f"},
    digest_case{CKM_SHA512, m896,
                "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
                "c7d329eeb6dd26545e96e55b874be909"},
    digest_case{CKM_SHA512_224, "abc", "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
    digest_case{CKM_SHA512_224, m896, "23fec5bb94d60b23308192640b0c453335d664734fe40e7268674af9"},
    digest_case{CKM_SHA512_256, "abc", "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
    digest_case{CKM_SHA512_256, m896, "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a"},
};

// Each vector is hashed on two fresh contexts: once by the single-part digest call, once by
// digest_update in 7-byte pieces and digest_final. Both must match. With 7-byte pieces a 64-byte
// block boundary falls inside a piece, since 64 = 9 × 7 + 1, so buffering across blocks is
// exercised.
TEST(digests, published_vectors_single_part_and_in_parts) {
  fake_host host;
  for (const auto& c : digest_cases) {
    SCOPED_TRACE(testing::Message() << c.type << " " << c.message.size());
    const bytes msg = text(c.message);
    // Digests take no key, so the key is nullptr.
    op one(host, c.type, nullptr);
    ASSERT_NE(one.ctx, nullptr);
    ASSERT_EQ(one->digest_init(), CKR_OK);
    // 64 bytes fits the largest output, SHA-512. n goes in as the buffer size and comes back as
    // the digest length, which then trims out.
    bytes out(64);
    CK_ULONG n = 64;
    ASSERT_EQ(one->digest(msg.data(), static_cast<CK_ULONG>(msg.size()), out.data(), &n), CKR_OK);
    out.resize(n);
    EXPECT_EQ(to_hex(out), c.digest);

    op parts(host, c.type, nullptr);
    ASSERT_EQ(parts->digest_init(), CKR_OK);
    // min(7, remaining) keeps the last piece inside msg. For "abc" that single piece is 3 bytes.
    for (std::size_t at = 0; at < msg.size(); at += 7)
      ASSERT_EQ(parts->digest_update(msg.data() + at, static_cast<CK_ULONG>(std::min<std::size_t>(7, msg.size() - at))),
                CKR_OK);
    bytes out2(64);
    n = 64;
    ASSERT_EQ(parts->digest_final(out2.data(), &n), CKR_OK);
    out2.resize(n);
    EXPECT_EQ(to_hex(out2), c.digest);
  }
}

// A size query and a too-small buffer must leave the operation running so a later final still
// succeeds. Only the successful final ends it.
TEST(digests, size_query_and_short_buffer_keep_the_digest_running) {
  fake_host host;
  op o(host, CKM_SHA224, nullptr);
  ASSERT_EQ(o->digest_init(), CKR_OK);
  const bytes abc = text("abc");
  ASSERT_EQ(o->digest_update(abc.data(), 3), CKR_OK);
  CK_ULONG n = 0;
  // A null output pointer asks only for the length, which is 28 for SHA-224.
  ASSERT_EQ(o->digest_final(nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 28u);
  bytes out(28);
  n = 27;
  // One byte short: the call reports CKR_BUFFER_TOO_SMALL and sets n to the needed 28.
  ASSERT_EQ(o->digest_final(out.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 28u);
  ASSERT_EQ(o->digest_final(out.data(), &n), CKR_OK);
  // digest_cases[4] is SHA-224 of "abc".
  EXPECT_EQ(to_hex(out), digest_cases[4].digest);
  // The successful final ended the operation, so further data is refused.
  EXPECT_EQ(o->digest_update(abc.data(), 3), CKR_OPERATION_NOT_INITIALIZED);

  // The single-part call does not feed the data on a size query.
  op single(host, CKM_SHA256, nullptr);
  ASSERT_EQ(single->digest_init(), CKR_OK);
  ASSERT_EQ(single->digest(abc.data(), 3, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 32u);
  bytes d(32);
  ASSERT_EQ(single->digest(abc.data(), 3, d.data(), &n), CKR_OK);
  // digest_cases[6] is SHA-256 of "abc". A match means the size query hashed nothing, or the bytes
  // would have gone in twice.
  EXPECT_EQ(to_hex(d), digest_cases[6].digest);
}

struct hmac_case {
  CK_MECHANISM_TYPE type;
  bytes key;
  bytes data;
  // The expected tag as lowercase hex. key and data are raw bytes.
  const char* mac;
};

// RFC 2202 test 2 (MD5, SHA-1), RFC 4231 tests 2 and 6 (SHA-256, SHA-512).
std::vector<hmac_case> hmac_cases() {
  const bytes jefe_data = text("what do ya want for nothing?");
  // 131 bytes exceed both the 64-byte block of SHA-256 and the 128-byte block of SHA-512, so the
  // key must be hashed down before use.
  const bytes long_key(131, 0xaa);
  const bytes long_data = text("Test Using Larger Than Block-Size Key - Hash Key First");
  return {
      {CKM_MD5_HMAC, text("Jefe"), jefe_data, "750c783e6ab0b503eaa86e310a5db738"},
      {CKM_SHA_1_HMAC, text("Jefe"), jefe_data, "effcdf6ae5eb2fa2d27416d5f184df9c259a7c79"},
      {CKM_SHA256_HMAC, text("Jefe"), jefe_data, "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {CKM_SHA512_HMAC, text("Jefe"), jefe_data,
       "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fdcaeab1a3"
       "4d4a6b4b636e070a38bce737"},
      {CKM_SHA256_HMAC, long_key, long_data, "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      {CKM_SHA512_HMAC, long_key, long_data,
       "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e5295e64f73"
       "f63f0aec8b915a985d786598"},
  };
}

// Signs in one call after a size query, then verifies on a second context fed in 10-byte pieces.
// The same key object serves both.
TEST(hmac, published_vectors_sign_and_verify) {
  fake_host host;
  for (const auto& c : hmac_cases()) {
    SCOPED_TRACE(c.type);
    auto key = secret_key(c.key);
    op s(host, c.type, key);
    ASSERT_EQ(s->sign_init(), CKR_OK);
    CK_ULONG n = 0;
    // The null output pointer returns only the tag length in n, which sizes mac.
    ASSERT_EQ(s->sign(c.data.data(), static_cast<CK_ULONG>(c.data.size()), nullptr, &n), CKR_OK);
    bytes mac(n);
    ASSERT_EQ(s->sign(c.data.data(), static_cast<CK_ULONG>(c.data.size()), mac.data(), &n), CKR_OK);
    EXPECT_EQ(to_hex(mac), c.mac);

    op v(host, c.type, key);
    ASSERT_EQ(v->verify_init(), CKR_OK);
    for (std::size_t at = 0; at < c.data.size(); at += 10)
      ASSERT_EQ(v->verify_update(c.data.data() + at,
                                 static_cast<CK_ULONG>(std::min<std::size_t>(10, c.data.size() - at))),
                CKR_OK);
    EXPECT_EQ(v->verify_final(mac.data(), static_cast<CK_ULONG>(mac.size())), CKR_OK);
  }
}

// Uses the SHA-256 case at index 2, with a new context and key for each verify. A tag one byte
// short, one byte long with a trailing zero, or with one bit flipped must all give
// CKR_SIGNATURE_INVALID, not a length error.
TEST(hmac, verify_refuses_wrong_length_and_wrong_bytes) {
  fake_host host;
  const auto c = hmac_cases()[2];
  bytes mac = hex(c.mac);
  auto verify = [&](const bytes& m) {
    op v(host, c.type, secret_key(c.key));
    return v->verify(c.data.data(), static_cast<CK_ULONG>(c.data.size()), m.data(), static_cast<CK_ULONG>(m.size()));
  };
  EXPECT_EQ(verify(mac), CKR_OK);
  EXPECT_EQ(verify(bytes(mac.begin(), mac.begin() + 31)), CKR_SIGNATURE_INVALID);
  bytes longer = mac;
  longer.push_back(0);
  EXPECT_EQ(verify(longer), CKR_SIGNATURE_INVALID);
  // Index 31 is the last of the SHA-256 tag's 32 bytes.
  mac[31] ^= 1;
  EXPECT_EQ(verify(mac), CKR_SIGNATURE_INVALID);
}

TEST(hmac, key_without_value_is_refused_at_init) {
  fake_host host;
  // The object has no attributes at all, so there is no CKA_VALUE to key the HMAC, and init fails
  // before any data.
  op s(host, CKM_SHA256_HMAC, std::make_shared<pkcs11_object>());
  EXPECT_EQ(s->sign_init(), CKR_ATTRIBUTE_TYPE_INVALID);
}

// The digest of the base key's value, sized by the new key's template.
TEST(derivation, key_length_from_type_and_value_len) {
  fake_host host;
  const bytes base = text("base key value");
  struct row {
    const char* name;
    CK_MECHANISM_TYPE type;
    CK_MECHANISM_TYPE digest;  // the plain digest of the same hash
    std::optional<CK_KEY_TYPE> key_type;
    std::optional<CK_ULONG> value_len;
    CK_RV rv;
    // Expected derived size in bytes, used to cut the digest for comparison. It is 0 for error
    // rows.
    std::size_t length;
  };
  // The size comes from the template. DES3 takes 24 and DES 8, a generic type without a length
  // takes 16, and an untyped template without a length takes the whole digest, for example 32 for
  // SHA-256. CKA_VALUE_LEN wins when given. Asking for more than the digest gives
  // CKR_TEMPLATE_INCONSISTENT: DES3 from MD5's 16 or SHA-1's 20 bytes, 64 from SHA-256, or 257.
  const std::array rows{
      row{"des3 from sha256", CKM_SHA256_KEY_DERIVATION, CKM_SHA256, CKK_DES3, std::nullopt, CKR_OK, 24},
      row{"untyped sha256", CKM_SHA256_KEY_DERIVATION, CKM_SHA256, std::nullopt, std::nullopt, CKR_OK, 32},
      row{"des from sha512", CKM_SHA512_KEY_DERIVATION, CKM_SHA512, CKK_DES, std::nullopt, CKR_OK, 8},
      row{"des3 from md5: longer than the digest", CKM_MD5_KEY_DERIVATION, CKM_MD5, CKK_DES3, std::nullopt,
          CKR_TEMPLATE_INCONSISTENT, 0},
      row{"des3 from sha-1: longer than the digest", CKM_SHA1_KEY_DERIVATION, CKM_SHA_1, CKK_DES3, std::nullopt,
          CKR_TEMPLATE_INCONSISTENT, 0},
      row{"64 bytes from sha256", CKM_SHA256_KEY_DERIVATION, CKM_SHA256, std::nullopt, 64, CKR_TEMPLATE_INCONSISTENT,
          0},
      row{"as long as the digest", CKM_SHA1_KEY_DERIVATION, CKM_SHA_1, std::nullopt, 20, CKR_OK, 20},
      row{"typed without length", CKM_SHA1_KEY_DERIVATION, CKM_SHA_1, CKK_GENERIC_SECRET, std::nullopt, CKR_OK, 16},
      row{"typed with length", CKM_SHA512_KEY_DERIVATION, CKM_SHA512, CKK_AES, 32, CKR_OK, 32},
      row{"untyped with length", CKM_SHA1_KEY_DERIVATION, CKM_SHA_1, std::nullopt, 10, CKR_OK, 10},
      row{"sha-224 digest mechanism", CKM_SHA224, CKM_SHA224, std::nullopt, std::nullopt, CKR_OK, 28},
      row{"over 256 bytes", CKM_SHA256_KEY_DERIVATION, CKM_SHA256, std::nullopt, 257, CKR_TEMPLATE_INCONSISTENT, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    op d(host, r.type, secret_key(base));
    ASSERT_NE(d.ctx, nullptr);
    pkcs11_object derived;
    // The new object starts as a bare secret key holding only the template attributes the row
    // supplies.
    derived.select_class(CKO_SECRET_KEY);
    if (r.key_type) derived.set_ulong(CKA_KEY_TYPE, *r.key_type);
    if (r.value_len) derived.set_ulong(CKA_VALUE_LEN, *r.value_len);
    ASSERT_EQ(d->derive_key(derived), r.rv);
    // A failed derivation must write no CKA_VALUE.
    if (r.rv != CKR_OK) {
      EXPECT_FALSE(derived.has_attribute(CKA_VALUE));
      continue;
    }

    // The expected value is recomputed with the plain digest and truncated to length, so a derived
    // key is the leading bytes of the digest of the base value.
    op h(host, r.digest, nullptr);
    ASSERT_EQ(h->digest_init(), CKR_OK);
    bytes digest(64);
    CK_ULONG n = 64;
    ASSERT_EQ(h->digest(base.data(), static_cast<CK_ULONG>(base.size()), digest.data(), &n), CKR_OK);
    digest.resize(n);
    bytes expected = digest;
    expected.resize(r.length);

    const auto* record = derived.find_attribute(CKA_VALUE);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(bytes(record->bytes().begin(), record->bytes().end()), expected);
    // Not made on the token: the caller marks it; an untyped key is generic.
    EXPECT_FALSE(derived.has_attribute(CKA_LOCAL));
    // An untyped template ends as CKK_GENERIC_SECRET.
    EXPECT_EQ(derived.find_attribute(CKA_KEY_TYPE)->as_ulong(), r.key_type.value_or(CKK_GENERIC_SECRET));
    if (r.value_len) {
      // A length given in the template must still equal the derived length.
      EXPECT_EQ(derived.find_attribute(CKA_VALUE_LEN)->as_ulong(), r.length);
    }
  }
}

TEST(derivation, base_key_over_64_bytes_is_refused) {
  fake_host host;
  // The base key is 65 bytes. Derivation refuses it with CKR_BUFFER_TOO_SMALL and leaves the new
  // key without a value.
  op d(host, CKM_SHA256_KEY_DERIVATION, secret_key(pattern(65)));
  pkcs11_object derived;
  EXPECT_EQ(d->derive_key(derived), CKR_BUFFER_TOO_SMALL);
  EXPECT_FALSE(derived.has_attribute(CKA_VALUE));
}

}  // namespace
}  // namespace vt::test
