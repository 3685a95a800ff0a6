// RSA encryption in software and decryption on the card: ciphertexts made
// by OpenSSL decrypted on the token, the OAEP hash choice and its decoding
// failures, the output-length rules, and RSA key wrapping.
#include <array>

#include "tests/api/cardkeys/cardkeys_fixture.h"

namespace vt::test {
namespace {

class RsaCipherTest : public CardKeyTest {
 protected:
  void SetUp() override {
    CardKeyTest::SetUp();
    pair = rsa_pair();
    key = openssl_rsa(pair.pub);
    ASSERT_TRUE(key);
  }

  static CK_MECHANISM oaep(CK_RSA_PKCS_OAEP_PARAMS& params, CK_MECHANISM_TYPE hash, CK_RSA_PKCS_MGF_TYPE mgf) {
    params = {hash, mgf, CKZ_DATA_SPECIFIED, nullptr, 0};
    return {CKM_RSA_PKCS_OAEP, &params, sizeof params};
  }

  key_pair pair;
  ossl::pkey key;
};

TEST_F(RsaCipherTest, CiphertextsMadeByOpenSslDecryptOnTheToken) {
  const bytes plain = text_of("a secret for the token");
  bytes back;
  ASSERT_EQ(crypt(false, {CKM_RSA_PKCS, nullptr, 0}, pair.priv, ossl::rsa_encrypt(key.get(), plain), back), CKR_OK);
  EXPECT_EQ(back, plain);

  struct row {
    const char* openssl;
    CK_MECHANISM_TYPE hash;
    CK_RSA_PKCS_MGF_TYPE mgf;
  };
  // (A 1024-bit modulus holds OAEP with SHA-384 for up to 30 bytes, and
  // none with SHA-512.)
  for (const row& r : {row{"SHA1", CKM_SHA_1, CKG_MGF1_SHA1}, row{"SHA256", CKM_SHA256, CKG_MGF1_SHA256},
                       row{"SHA384", CKM_SHA384, CKG_MGF1_SHA384}}) {
    SCOPED_TRACE(r.openssl);
    const bytes short_plain(30, 0x5A);
    CK_RSA_PKCS_OAEP_PARAMS params{};
    const bytes cipher = ossl::rsa_encrypt(key.get(), short_plain, r.openssl);
    ASSERT_EQ(cipher.size(), 128u);
    ASSERT_EQ(crypt(false, oaep(params, r.hash, r.mgf), pair.priv, cipher, back), CKR_OK);
    EXPECT_EQ(back, short_plain);
  }
}

TEST_F(RsaCipherTest, EncryptionOnTheTokenDecryptsBackAndDrawsFreshPadding) {
  CK_RSA_PKCS_OAEP_PARAMS params{};
  for (CK_MECHANISM mech : {CK_MECHANISM{CKM_RSA_PKCS, nullptr, 0}, oaep(params, CKM_SHA256, CKG_MGF1_SHA256)}) {
    SCOPED_TRACE(mech.mechanism);
    const bytes plain = lcg_bytes(60, 8);
    bytes first, second, back;
    ASSERT_EQ(crypt(true, mech, pair.pub, plain, first), CKR_OK);
    ASSERT_EQ(crypt(true, mech, pair.pub, plain, second), CKR_OK);
    EXPECT_EQ(first.size(), 128u);
    EXPECT_NE(first, second);
    ASSERT_EQ(crypt(false, mech, pair.priv, first, back), CKR_OK);
    EXPECT_EQ(back, plain);
  }
}

TEST_F(RsaCipherTest, OaepDecodingFailuresGiveOneResult) {
  CK_RSA_PKCS_OAEP_PARAMS params{};
  const bytes plain = text_of("oaep");
  bytes cipher = ossl::rsa_encrypt(key.get(), plain, "SHA1");
  bytes back;
  // Another hash than the one used, a spoiled ciphertext, and PKCS#1 v1.5.
  EXPECT_EQ(crypt(false, oaep(params, CKM_SHA256, CKG_MGF1_SHA256), pair.priv, cipher, back),
            CKR_ENCRYPTED_DATA_INVALID);
  cipher[100] ^= 0x40;
  EXPECT_EQ(crypt(false, oaep(params, CKM_SHA_1, CKG_MGF1_SHA1), pair.priv, cipher, back), CKR_ENCRYPTED_DATA_INVALID);
  EXPECT_EQ(crypt(false, oaep(params, CKM_SHA_1, CKG_MGF1_SHA1), pair.priv, ossl::rsa_encrypt(key.get(), plain), back),
            CKR_ENCRYPTED_DATA_INVALID);
  // SHA-224 is SHA-224; no parameter at all means SHA-256.
  const bytes with_sha256 = ossl::rsa_encrypt(key.get(), plain, "SHA256");
  EXPECT_EQ(crypt(false, oaep(params, CKM_SHA224, CKG_MGF1_SHA224), pair.priv, with_sha256, back),
            CKR_ENCRYPTED_DATA_INVALID);
  ASSERT_EQ(crypt(false, oaep(params, CKM_SHA224, CKG_MGF1_SHA224), pair.priv,
                  ossl::rsa_encrypt(key.get(), plain, "SHA224"), back),
            CKR_OK);
  EXPECT_EQ(back, plain);
  ASSERT_EQ(crypt(false, {CKM_RSA_PKCS_OAEP, nullptr, 0}, pair.priv, with_sha256, back), CKR_OK);
  EXPECT_EQ(back, plain);
}

TEST_F(RsaCipherTest, OutputAndInputLengthRules) {
  CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
  CK_RSA_PKCS_OAEP_PARAMS params{};
  const bytes plain = text_of("ten bytes!");
  for (CK_MECHANISM decrypting : {mech, oaep(params, CKM_SHA_1, CKG_MGF1_SHA1)}) {
    SCOPED_TRACE(decrypting.mechanism);
    bytes cipher = decrypting.mechanism == CKM_RSA_PKCS ? ossl::rsa_encrypt(key.get(), plain)
                                                        : ossl::rsa_encrypt(key.get(), plain, "SHA1");
    // The size query answers k: the plaintext's length is known only once
    // the card has worked. A buffer of that length is enough; a shorter one
    // learns the length and keeps the operation.
    ASSERT_EQ(f->C_DecryptInit(h, &decrypting, pair.priv), CKR_OK);
    CK_ULONG n = 0;
    ASSERT_EQ(f->C_Decrypt(h, cipher.data(), 128, nullptr, &n), CKR_OK);
    EXPECT_EQ(n, 128u);
    bytes out(16, 0xEE);
    n = 9;
    EXPECT_EQ(f->C_Decrypt(h, cipher.data(), 128, out.data(), &n), CKR_BUFFER_TOO_SMALL);
    EXPECT_EQ(n, 10u);
    EXPECT_EQ(out, bytes(16, 0xEE));
    ASSERT_EQ(f->C_Decrypt(h, cipher.data(), 128, out.data(), &n), CKR_OK);
    EXPECT_EQ(bytes(out.begin(), out.begin() + 10), plain);
    EXPECT_EQ(out[10], 0xEE);
  }

  bytes out;

  // Encryption: at most k - 11 bytes.
  EXPECT_EQ(crypt(true, mech, pair.pub, bytes(118, 1), out), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(crypt(true, mech, pair.pub, bytes(117, 1), out), CKR_OK);
  // A ciphertext of another length than k is refused before the card.
  EXPECT_EQ(crypt(false, mech, pair.priv, bytes(127, 1), out), CKR_DATA_LEN_RANGE);
}

TEST_F(RsaCipherTest, SecretKeysWrapWithThePublicKeyAndUnwrapOnTheCard) {
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ULONG length = 32;
  std::array<CK_ATTRIBUTE, 5> aes_tmpl{{{CKA_TOKEN, &no, 1},
                                        {CKA_EXTRACTABLE, &yes, 1},
                                        {CKA_ENCRYPT, &yes, 1},
                                        {CKA_PRIVATE, &no, 1},
                                        {CKA_VALUE_LEN, &length, sizeof length}}};
  CK_MECHANISM aes_gen{CKM_AES_KEY_GEN, nullptr, 0};
  CK_OBJECT_HANDLE aes = 0;
  ASSERT_EQ(f->C_GenerateKey(h, &aes_gen, aes_tmpl.data(), 5, &aes), CKR_OK);
  const bytes block = lcg_bytes(16, 1);
  bytes expected;
  ASSERT_EQ(crypt(true, {CKM_AES_ECB, nullptr, 0}, aes, block, expected), CKR_OK);

  CK_RSA_PKCS_OAEP_PARAMS params{};
  for (CK_MECHANISM mech : {CK_MECHANISM{CKM_RSA_PKCS, nullptr, 0}, oaep(params, CKM_SHA_1, CKG_MGF1_SHA1)}) {
    SCOPED_TRACE(mech.mechanism);
    bytes wrapped(256);
    CK_ULONG n = 256;
    ASSERT_EQ(f->C_WrapKey(h, &mech, pair.pub, aes, wrapped.data(), &n), CKR_OK);
    ASSERT_EQ(n, 128u);
    wrapped.resize(n);
    CK_OBJECT_CLASS cls = CKO_SECRET_KEY;
    CK_KEY_TYPE type = CKK_AES;
    std::array<CK_ATTRIBUTE, 4> unwrap_tmpl{{{CKA_CLASS, &cls, sizeof cls},
                                             {CKA_KEY_TYPE, &type, sizeof type},
                                             {CKA_TOKEN, &no, 1},
                                             {CKA_ENCRYPT, &yes, 1}}};
    CK_OBJECT_HANDLE copy = 0;
    ASSERT_EQ(f->C_UnwrapKey(h, &mech, pair.priv, wrapped.data(), n, unwrap_tmpl.data(), 4, &copy), CKR_OK);
    bytes got;
    ASSERT_EQ(crypt(true, {CKM_AES_ECB, nullptr, 0}, copy, block, got), CKR_OK);
    EXPECT_EQ(got, expected);

    // The plaintext never becomes a data object or a certificate, which
    // would skip every check their creation has.
    for (CK_OBJECT_CLASS other : {CKO_DATA, CKO_CERTIFICATE}) {
      SCOPED_TRACE(other);
      cls = other;
      token->clear_counters();
      EXPECT_EQ(f->C_UnwrapKey(h, &mech, pair.priv, wrapped.data(), n, unwrap_tmpl.data(), 4, &copy),
                CKR_TEMPLATE_INCONSISTENT);
      EXPECT_EQ(token->exchanges(), 0u) << "nothing was decrypted";
    }
  }
}

}  // namespace
}  // namespace vt::test
