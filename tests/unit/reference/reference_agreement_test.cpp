// The Windows build's crypto reference (mbed TLS, with the PSS, OAEP and
// X9.31 encodings written out) against OpenSSL's, on one key known to both:
// whatever the tests under Wine accept or produce, OpenSSL accepts or
// produces on Linux.
#include <gtest/gtest.h>

#include <openssl/ecdsa.h>

#include <array>

#include "tests/support/mbedtls_check.h"
#include "tests/support/openssl_check.h"

namespace vt::test {
namespace {

// Copies the characters of s one for one into a bytes buffer with no terminator; an empty view
// gives an empty buffer.
bytes text(std::string_view s) { return bytes(s.begin(), s.end()); }

// mbed TLS's generated key as an OpenSSL private key (n, e, d).
ossl::pkey openssl_private(mbed::key& k) {
  // The modulus length in bytes, 128 for the suite's 1024-bit key; n and d are exported at that
  // width, big-endian and left-padded with zeros.
  const std::size_t length = mbedtls_rsa_get_len(&k.rsa);
  // e gets four bytes, which holds any exponent below 2^32; an exponent that needs more makes the
  // export fail and the function return null.
  bytes n(length), d(length), e(4);
  // The null pairs skip p and q, so only n, d and e are exported; a nonzero return leaves nothing
  // to import.
  if (mbedtls_rsa_export_raw(&k.rsa, n.data(), n.size(), nullptr, 0, nullptr, 0, d.data(), d.size(), e.data(),
                             e.size()) != 0)
    return nullptr;
  // The three numbers go through a parameter builder so EVP_PKEY_fromdata can take them under
  // OpenSSL's parameter names.
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  // numbers starts all null so the cleanup loop can free every entry, whether or not BN_bin2bn
  // filled it.
  std::array<BIGNUM*, 3> numbers{};
  // values and names line up index by index: n, e, then d.
  const std::array<const bytes*, 3> values{&n, &e, &d};
  const std::array<const char*, 3> names{OSSL_PKEY_PARAM_RSA_N, OSSL_PKEY_PARAM_RSA_E, OSSL_PKEY_PARAM_RSA_D};
  for (std::size_t i = 0; i < 3; ++i) {
    // BN_bin2bn reads the buffer as an unsigned big-endian number, so the zero padding from the
    // export does not change the value.
    numbers[i] = BN_bin2bn(values[i]->data(), static_cast<int>(values[i]->size()), nullptr);
    OSSL_PARAM_BLD_push_BN(bld, names[i], numbers[i]);
  }
  // The parameter block holds its own copies of the numbers, which is why the builder and the
  // BIGNUMs can be freed after the import.
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, "RSA", nullptr);
  EVP_PKEY* key = nullptr;
  // fromdata runs only after a successful init. EVP_PKEY_KEYPAIR asks for the private part, so d
  // is needed. If either step fails, key stays null and the wrapper returned holds no key, which
  // each test catches with its ASSERT_NE.
  if (EVP_PKEY_fromdata_init(ctx) == 1) (void)EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_KEYPAIR, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  for (BIGNUM* b : numbers) BN_free(b);
  // The wrapper takes ownership of key; SetUpTestSuite releases it into the fixture's raw pointer.
  return ossl::pkey(key);
}

// OpenSSL's signature over the digest of `message` (or over `message` as
// given, without a digest); PSS takes a salt of the digest's length.
bytes openssl_sign(EVP_PKEY* key, ossl::rsa_scheme scheme, const bytes& message) {
  // With a digest named, the input is the hash of message; without one, message is signed as it
  // stands, as in the row that passes digest_info already built.
  const bytes input = scheme.digest == nullptr ? message : ossl::digest(scheme.digest, message);
  ossl::pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
  // A first EVP_PKEY_sign with a null output only stores the signature size in n, 128 for this
  // key; the second call fills the buffer.
  std::size_t n = 0;
  // The digest first: OpenSSL takes X9.31 only with one.
  if (EVP_PKEY_sign_init(ctx.get()) != 1 ||
      (scheme.digest != nullptr &&
       EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(scheme.digest)) != 1) ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), scheme.padding) != 1 ||
      (scheme.padding == RSA_PKCS1_PSS_PADDING &&
       EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), RSA_PSS_SALTLEN_DIGEST) != 1) ||
      EVP_PKEY_sign(ctx.get(), nullptr, &n, input.data(), input.size()) != 1)
    return {};
  bytes out(n);
  if (EVP_PKEY_sign(ctx.get(), out.data(), &n, input.data(), input.size()) != 1) return {};
  // The second call may write fewer bytes than the first announced, so out is cut to n.
  out.resize(n);
  return out;
}

// Decrypts with OAEP when oaep_digest is named, using that one hash both for the label and for
// MGF1, and otherwise with PKCS#1 v1.5. Any failure gives an empty result.
bytes openssl_decrypt(EVP_PKEY* key, const char* oaep_digest, const bytes& cipher) {
  ossl::pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
  // The plaintext is never longer than the ciphertext, so cipher.size() bytes suffice. n goes in
  // as the buffer size and comes back as the plaintext length.
  bytes out(cipher.size());
  std::size_t n = out.size();
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), oaep_digest ? RSA_PKCS1_OAEP_PADDING : RSA_PKCS1_PADDING) != 1 ||
      (oaep_digest != nullptr && (EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), oaep_digest, nullptr) != 1 ||
                                  EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), oaep_digest, nullptr) != 1)) ||
      EVP_PKEY_decrypt(ctx.get(), out.data(), &n, cipher.data(), cipher.size()) != 1)
    return {};
  out.resize(n);
  return out;
}

// Holds one 1024-bit key for the whole suite. mbed TLS makes it once and it is imported into
// OpenSSL, so every test compares the two libraries on the same numbers.
class ReferenceRsaTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // mine must exist first because openssl_private reads its components. If the import fails,
    // theirs stays null and each test stops at its ASSERT_NE.
    mine = mbed::rsa_generate(1024).release();
    theirs = openssl_private(*mine).release();
  }
  static void TearDownTestSuite() {
    delete mine;
    EVP_PKEY_free(theirs);
  }
  // Raw static pointers that the fixture owns from SetUpTestSuite to TearDownTestSuite, freed
  // there with delete and EVP_PKEY_free.
  static inline mbed::key* mine = nullptr;
  static inline EVP_PKEY* theirs = nullptr;
};

TEST_F(ReferenceRsaTest, RawOperationsGiveTheSameNumbers) {
  ASSERT_NE(theirs, nullptr);
  // The leading zero keeps the 128-byte value below n, whose top byte is nonzero for a 1024-bit
  // modulus, so the raw private operation accepts it.
  const bytes x = concat(bytes{0x00}, lcg_bytes(127, 1));
  const bytes signed_x = ossl::rsa_private_raw(theirs, x);
  ASSERT_EQ(signed_x.size(), 128u);
  EXPECT_EQ(mbed::rsa_private_raw(mine, x), signed_x);
  // Recovering with no padding raises the signature to e and gives x back, its leading zero
  // included, in both libraries.
  EXPECT_EQ(mbed::rsa_recover(mine, mbed::no_padding, signed_x), x);
  EXPECT_EQ(ossl::rsa_recover(theirs, RSA_NO_PADDING, signed_x), x);
  // A PKCS#1 v1.5 block gives up its content.
  const bytes content = lcg_bytes(35, 2);
  // With no digest, the 35 bytes are signed inside a PKCS#1 v1.5 block as given; recovery strips
  // the padding and must return them unchanged.
  const bytes signature = openssl_sign(theirs, {RSA_PKCS1_PADDING, nullptr}, content);
  EXPECT_EQ(ossl::rsa_recover(theirs, RSA_PKCS1_PADDING, signature), content);
  EXPECT_EQ(mbed::rsa_recover(mine, mbed::pkcs1_padding, signature), content);
  // Not below n: neither takes it.
  EXPECT_TRUE(mbed::rsa_private_raw(mine, bytes(128, 0xFF)).empty());
  EXPECT_TRUE(ossl::rsa_private_raw(theirs, bytes(128, 0xFF)).empty());
  // The components, and n − v.
  for (const char* name : {"n", "e"}) EXPECT_EQ(mbed::rsa_component(mine, name), ossl::rsa_component(theirs, name));
  const bytes n = ossl::rsa_component(theirs, "n");
  // Both are handed OpenSSL's copy of n, so only their subtractions are compared.
  EXPECT_EQ(mbed::complement(n, x), ossl::complement(n, x));
}

TEST_F(ReferenceRsaTest, SignatureChecksAgreeWithOpenSslSignatures) {
  ASSERT_NE(theirs, nullptr);
  const bytes message = text("checked by both");
  // digest_info is the fixed prefix followed by the 20-byte SHA-1 of message; the no-digest row
  // signs these bytes as they are.
  const bytes digest_info = concat(hex("3021300906052B0E03021A05000414"), ossl::digest("SHA1", message));
  struct row {
    ossl::rsa_scheme scheme;
    bytes message;
  };
  // Ten schemes, each signed by OpenSSL with the one key: PKCS#1 v1.5 with four digests and with
  // none, PSS with three, and X9.31 with two.
  const std::array rows{
      row{{RSA_PKCS1_PADDING, "MD5"}, message},         row{{RSA_PKCS1_PADDING, "SHA1"}, message},
      row{{RSA_PKCS1_PADDING, "SHA224"}, message},      row{{RSA_PKCS1_PADDING, "SHA512"}, message},
      row{{RSA_PKCS1_PADDING, nullptr}, digest_info},   row{{RSA_PKCS1_PSS_PADDING, "SHA1"}, message},
      row{{RSA_PKCS1_PSS_PADDING, "SHA256"}, message},  row{{RSA_PKCS1_PSS_PADDING, "SHA384"}, message},
      row{{RSA_X931_PADDING, "SHA1"}, message},         row{{RSA_X931_PADDING, "SHA256"}, message},
  };
  for (const row& r : rows) {
    // The trace names the padding number and the digest, so a failing row can be found in the
    // output.
    SCOPED_TRACE(testing::Message() << r.scheme.padding << " " << (r.scheme.digest ? r.scheme.digest : "none"));
    // The mbed scheme takes OpenSSL's padding constant as it is, so both sides must read the same
    // numbers.
    const mbed::rsa_scheme same{r.scheme.padding, r.scheme.digest};
    bytes signature = openssl_sign(theirs, r.scheme, r.message);
    // Every scheme gives a signature as wide as the 128-byte modulus; an empty result from
    // openssl_sign fails here.
    ASSERT_EQ(signature.size(), 128u);
    EXPECT_TRUE(ossl::rsa_verifies(theirs, r.scheme, r.message, signature));
    EXPECT_TRUE(mbed::rsa_verifies(mine, same, r.message, signature));
    // One extra zero byte changes the hash, or for the no-digest row the block content, so the
    // check must fail.
    EXPECT_FALSE(mbed::rsa_verifies(mine, same, concat(r.message, bytes{0}), signature));
    // After one bit of the signature changes, the untouched message must no longer verify either.
    signature[60] ^= 0x04;
    EXPECT_FALSE(mbed::rsa_verifies(mine, same, r.message, signature));
  }
}

TEST_F(ReferenceRsaTest, PssWithEveryHashGeneratorAndSaltAgreesBothWays) {
  ASSERT_NE(theirs, nullptr);
  struct row {
    const char* digest;
    const char* mgf1;
    int salt;
  };
  // Four of the five rows pair the hash with a different MGF1 hash. Salts run from 0 to 106; for
  // SHA-1 the room is 128 − 20 − 2 = 106 bytes.
  const std::array rows{
      row{"SHA256", "SHA256", 32}, row{"SHA1", "SHA256", 106},  // the longest salt the key holds
      row{"SHA224", "SHA512", 0},  row{"SHA384", "SHA1", 48},   row{"SHA512", "SHA224", 7},
  };
  const bytes message = text("pss both ways");
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.digest << " mgf " << r.mgf1 << " salt " << r.salt);
    const ossl::pss_scheme theirs_scheme{r.digest, r.mgf1, r.salt};
    const mbed::pss_scheme same{r.digest, r.mgf1, r.salt};
    // OpenSSL signs with the row's salt length and MGF1 hash; mbed TLS checks the result, and
    // OpenSSL then checks mbed TLS's signature.
    bytes signature = ossl::pss_sign(theirs, theirs_scheme, message);
    ASSERT_EQ(signature.size(), 128u);
    EXPECT_TRUE(mbed::pss_verifies(mine, same, message, signature));
    // When the message's digest is passed with the last argument true, the check must still
    // succeed, so with that flag the input is taken as the hash.
    EXPECT_TRUE(mbed::pss_verifies(mine, same, ossl::digest(r.digest, message), signature, true));
    // A salt length one too long must be refused, so verification holds to the exact salt length
    // and does not accept any length that fits.
    EXPECT_FALSE(mbed::pss_verifies(mine, {r.digest, r.mgf1, r.salt + 1}, message, signature));
    EXPECT_FALSE(mbed::pss_verifies(mine, {r.digest, r.digest == r.mgf1 ? "MD5" : r.digest, r.salt}, message,
                                    signature));
    signature[1] ^= 0x01;
    EXPECT_FALSE(mbed::pss_verifies(mine, same, message, signature));

    // Except in the zero-salt row, PSS salts are fresh each time, so mbed TLS's signature is
    // checked by OpenSSL instead of being compared byte for byte.
    const bytes ours = mbed::pss_sign(mine, same, message);
    EXPECT_TRUE(ossl::pss_verifies(theirs, theirs_scheme, message, ours));
  }
  // No room for the salt: neither signs.
  EXPECT_TRUE(mbed::pss_sign(mine, {"SHA1", "SHA1", 107}, message).empty());
  // 107 is one more than the 128 − 20 − 2 = 106 that SHA-1 leaves room for.
  EXPECT_TRUE(ossl::pss_sign(theirs, {"SHA1", "SHA1", 107}, message).empty());
}

TEST_F(ReferenceRsaTest, OaepWithEveryHashGeneratorAndLabelAgreesBothWays) {
  ASSERT_NE(theirs, nullptr);
  struct row {
    const char* digest;
    const char* mgf1;
    bytes label;
  };
  // Labels run from none to 300 bytes. OAEP hashes the label, so its length takes no room from the
  // plaintext.
  const std::array rows{
      row{"SHA1", "SHA1", {}},
      row{"SHA256", "SHA1", text("TLS")},
      row{"SHA224", "SHA224", bytes(300, 'L')},
      row{"SHA384", "SHA512", text("x")},
  };
  // Thirty bytes is the most OAEP can carry with the largest hash in the rows: 128 − 2·48 − 2 = 30
  // for SHA-384.
  const bytes plain = lcg_bytes(30, 3);
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.digest << " mgf " << r.mgf1 << " label " << r.label.size());
    const ossl::oaep_scheme theirs_scheme{r.digest, r.mgf1, r.label};
    const mbed::oaep_scheme same{r.digest, r.mgf1, r.label};
    // OpenSSL's OAEP seed is random, so the ciphertext is checked only by decrypting it.
    const bytes cipher = ossl::oaep_encrypt(theirs, theirs_scheme, plain);
    ASSERT_EQ(cipher.size(), 128u);
    EXPECT_EQ(mbed::oaep_decrypt(mine, same, cipher), plain);
    // A different label changes the label hash inside the block, so decryption must fail and give
    // empty bytes.
    EXPECT_TRUE(mbed::oaep_decrypt(mine, {r.digest, r.mgf1, text("other")}, cipher).empty());
    // A different MGF1 hash unmasks the block wrongly, so decryption must fail here as well.
    EXPECT_TRUE(mbed::oaep_decrypt(mine, {r.digest, "MD5", r.label}, cipher).empty());

    const bytes ours = mbed::oaep_encrypt(mine, same, plain);
    ASSERT_EQ(ours.size(), 128u);
    EXPECT_EQ(ossl::oaep_decrypt(theirs, theirs_scheme, ours), plain);
  }
  // One byte more than SHA-384 leaves room for: neither encrypts.
  EXPECT_TRUE(mbed::oaep_encrypt(mine, {"SHA384", "SHA1", {}}, bytes(31, 1)).empty());
  // 31 is one more than the 30 worked out above; the MGF1 hash has no part in the limit.
  EXPECT_TRUE(ossl::oaep_encrypt(theirs, {"SHA384", "SHA1", {}}, bytes(31, 1)).empty());
}

TEST_F(ReferenceRsaTest, X931ReadsBothHalvesOfTheModulusAsOpenSslDoes) {
  ASSERT_NE(theirs, nullptr);
  // X9.31 signs with the smaller of s and n - s: over enough messages both
  // forms come up.
  int complemented = 0;
  // Twelve messages from seeds 1 to 12; the bounds at the end need at least one signature in each
  // form among them.
  for (std::uint32_t seed = 1; seed <= 12; ++seed) {
    const bytes message = lcg_bytes(20, seed), digest = ossl::digest("SHA256", message);
    const bytes signature = openssl_sign(theirs, {RSA_X931_PADDING, "SHA256"}, message);
    ASSERT_EQ(signature.size(), 128u);
    EXPECT_TRUE(ossl::x931_verifies(theirs, "SHA256", digest, signature));
    EXPECT_TRUE(mbed::x931_verifies(mine, "SHA256", digest, signature));
    // The same SHA-256 digest bytes must not verify under SHA-1, because the padded block records
    // which hash it carries.
    EXPECT_FALSE(mbed::x931_verifies(mine, "SHA1", digest, signature));
    // X9.31 is deterministic: the signatures made here are OpenSSL's.
    EXPECT_EQ(mbed::x931_sign(mine, "SHA256", digest), signature);
    // Raising the signature to e gives either the padded block, whose last nibble is 0xC, or n
    // minus it. n is odd and the block ends even, so n minus the block never ends in 0xC; any
    // other nibble counts as the complemented form.
    complemented += (mbed::rsa_recover(mine, mbed::no_padding, signature).back() & 0x0F) != 0x0C ? 1 : 0;
  }
  // Both bounds together mean that mbed TLS read both forms at least once.
  EXPECT_GT(complemented, 0);
  EXPECT_LT(complemented, 12);
}

TEST_F(ReferenceRsaTest, EncryptionsDecryptWithOpenSsl) {
  ASSERT_NE(theirs, nullptr);
  const bytes plain = text("to the key");
  // The cast gives the braced list a single element type, const char*; null stands for PKCS#1
  // v1.5.
  for (const char* oaep : {static_cast<const char*>(nullptr), "SHA1", "SHA256"}) {
    SCOPED_TRACE(oaep ? oaep : "PKCS#1 v1.5");
    // Encryption is randomized, so agreement is shown by OpenSSL decrypting the ciphertext, not by
    // comparing ciphertexts.
    const bytes cipher = mbed::rsa_encrypt(mine, plain, oaep);
    ASSERT_EQ(cipher.size(), 128u);
    EXPECT_EQ(openssl_decrypt(theirs, oaep, cipher), plain);
  }
  // Too long for the padding: neither encrypts.
  EXPECT_TRUE(mbed::rsa_encrypt(mine, bytes(118, 1)).empty());
  // PKCS#1 v1.5 holds at most 128 − 11 = 117 bytes, so 118 is refused.
  EXPECT_TRUE(ossl::rsa_encrypt(theirs, bytes(118, 1)).empty());
  // OAEP with SHA-1 holds at most 128 − 2·20 − 2 = 86 bytes, so 87 is refused.
  EXPECT_TRUE(mbed::rsa_encrypt(mine, bytes(87, 1), "SHA1").empty());
}

TEST(ReferenceEcdsaTest, SignaturesOfOpenSslVerifyOnBothCurves) {
  // size is the byte width of a coordinate and of r and s: 32 for the 256-bit curve, and 66 for
  // secp521r1, whose 521 bits round up to 66 bytes.
  for (const auto& [curve, size] : {std::pair{"prime256v1", 32}, std::pair{"secp521r1", 66}}) {
    SCOPED_TRACE(curve);
    const ossl::pkey key(EVP_EC_gen(curve));
    ASSERT_TRUE(key);
    // An uncompressed point is one prefix byte followed by x and y: 65 or 133 bytes here.
    bytes point(1 + 2 * static_cast<std::size_t>(size));
    std::size_t n = 0;
    ASSERT_EQ(EVP_PKEY_get_octet_string_param(key.get(), OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size(), &n), 1);
    // mbed TLS gets only the public point, so it can verify but not sign.
    const mbed::pkey mine = mbed::ec_public(curve, point);
    ASSERT_TRUE(mine);

    // OpenSSL signs a SHA-256 digest; r ‖ s, each of the order's length.
    const bytes message = text("ecdsa both ways");
    const bytes hash = ossl::digest("SHA256", message);
    ossl::pkey_ctx ctx(EVP_PKEY_CTX_new(key.get(), nullptr));
    // 256 bytes is more than a DER signature needs on either curve; der_length comes back as the
    // real length.
    bytes der(256);
    std::size_t der_length = der.size();
    ASSERT_EQ(EVP_PKEY_sign_init(ctx.get()), 1);
    // The 32-byte hash is the input, and no digest is set on the context, so it is signed as
    // given.
    ASSERT_EQ(EVP_PKEY_sign(ctx.get(), der.data(), &der_length, hash.data(), hash.size()), 1);
    const unsigned char* p = der.data();
    // d2i_ECDSA_SIG moves p forward as it reads, which is why it gets a copy of der.data().
    ECDSA_SIG* sig = d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der_length));
    ASSERT_NE(sig, nullptr);
    bytes rs(2 * static_cast<std::size_t>(size));
    // BN_bn2binpad pads with leading zeros, so a short r or s still fills its half.
    BN_bn2binpad(ECDSA_SIG_get0_r(sig), rs.data(), size);
    BN_bn2binpad(ECDSA_SIG_get0_s(sig), rs.data() + size, size);
    ECDSA_SIG_free(sig);

    EXPECT_TRUE(ossl::ecdsa_verifies(key.get(), "SHA256", message, rs));
    EXPECT_TRUE(mbed::ecdsa_verifies(mine.get(), "SHA256", message, rs));
    // With no digest named, the hash itself is checked as the signed value.
    EXPECT_TRUE(mbed::ecdsa_verifies(mine.get(), nullptr, hash, rs));
    // The SHA-384 hash of the message is not what was signed, so the check must fail.
    EXPECT_FALSE(mbed::ecdsa_verifies(mine.get(), "SHA384", message, rs));
    // Byte 3 lies inside r; changing it must break the signature.
    rs[3] ^= 1;
    EXPECT_FALSE(mbed::ecdsa_verifies(mine.get(), "SHA256", message, rs));

    // A point off the curve is no key to either.
    point.back() ^= 1;
    EXPECT_FALSE(ossl::ec_public(curve, point));
    EXPECT_FALSE(mbed::ec_public(curve, point));
  }
}

TEST(ReferenceDigestAndCipherTest, SameBytesForEveryNameAndLength) {
  // Six digests, each over 0, 3 and 200 bytes; 200 is longer than one 64- or 128-byte block.
  for (const char* name : {"MD5", "SHA1", "SHA224", "SHA256", "SHA384", "SHA512"}) {
    for (std::size_t length : {std::size_t{0}, std::size_t{3}, std::size_t{200}}) {
      const bytes data = lcg_bytes(length, 7);
      EXPECT_EQ(mbed::digest(name, data), ossl::digest(name, data)) << name << " " << length;
    }
  }
  struct cipher {
    const char* name;
    std::size_t key;
    std::size_t iv;
    std::size_t block;
  };
  // Key, IV and block sizes are in bytes; the ECB rows take no IV, so theirs is empty.
  for (const cipher& c : {cipher{"AES-256-CBC", 32, 16, 16}, cipher{"AES-128-ECB", 16, 0, 16},
                          cipher{"AES-128-CBC", 16, 16, 16}, cipher{"DES-EDE-ECB", 16, 0, 8}}) {
    for (std::size_t length : {std::size_t{0}, std::size_t{15}, std::size_t{16}, std::size_t{33}}) {
      const bytes key = lcg_bytes(c.key, 1), iv = lcg_bytes(c.iv, 2), in = lcg_bytes(length, 3);
      const bytes expected = ossl::cipher_encrypt(c.name, key, iv, in);
      // Padding always adds at least one byte, so the output is one block more than the whole
      // blocks in the input: for AES, 33 bytes give 48, 16 give 32, and 0 give 16.
      ASSERT_EQ(expected.size(), (length / c.block + 1) * c.block) << c.name;
      EXPECT_EQ(mbed::cipher_encrypt(c.name, key, iv, in), expected) << c.name << " " << length;
    }
  }
}

}  // namespace
}  // namespace vt::test
