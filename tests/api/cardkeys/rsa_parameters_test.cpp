// The parameters of the PSS and OAEP mechanisms, and ANSI X9.31, with
// OpenSSL on the other side in both directions: the token's keys sign and
// decrypt for OpenSSL, OpenSSL's own keys sign and decrypt for the token's
// verification and encryption. Parameters the mechanisms cannot take are
// refused when the operation starts.
#include <array>
#include <cstring>
#include <string>

#include "tests/api/cardkeys/cardkeys_fixture.h"

namespace vt::test {
namespace {

// SetUp makes a 1024-bit pair for every test; the 2048-bit pair exists only in tests that call
// use_large_keys.
class RsaParametersTest : public CardKeyTest {
 protected:
  void SetUp() override {
    CardKeyTest::SetUp();
    small = rsa_pair(1024);
    // OpenSSL's copy of the token's public key, built from the modulus and exponent the token
    // reports.
    small_key = openssl_rsa(small.pub);
    ASSERT_TRUE(small_key);
  }
  void use_large_keys() {
    large = rsa_pair(2048);
    large_key = openssl_rsa(large.pub);
    ASSERT_TRUE(large_key);
  }

  // A public key object made from a software key of OpenSSL's.
  CK_OBJECT_HANDLE public_of(EVP_PKEY* software) {
    // Copies n and e into a session public key object, so that the token can verify or encrypt
    // with a key that OpenSSL holds privately.
    return session_public_key(tmpl()
                                  .ulong(CKA_KEY_TYPE, CKK_RSA)
                                  .bytes(CKA_MODULUS, ossl::rsa_component(software, "n"))
                                  .bytes(CKA_PUBLIC_EXPONENT, ossl::rsa_component(software, "e")));
  }

  key_pair small, large;
  ossl::pkey small_key, large_key;
};

// A mechanism and the parameter bytes it points to, kept together.
struct mechanism_with {
  // CK_MECHANISM only points at its parameter, so the bytes live here and each get() result stays
  // valid only as long as this object.
  CK_MECHANISM_TYPE type;
  bytes parameter;
  bool null_pointer = false;

  // The length always comes from parameter.size(), even when null_pointer forces the pointer to
  // null; that gives a length without a pointer. An empty parameter gives null and 0.
  CK_MECHANISM get() {
    return {type, null_pointer || parameter.empty() ? nullptr : parameter.data(),
            static_cast<CK_ULONG>(parameter.size())};
  }
};

// Copies the object's bytes as they lie in memory, padding included, so a parameter can be cut
// short or made longer by bytes.
template <class T>
bytes bytes_of(const T& value) {
  bytes b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}

// Packs a PSS parameter block into bytes, which tests can then truncate or extend.
mechanism_with pss(CK_MECHANISM_TYPE type, CK_MECHANISM_TYPE hash, CK_RSA_PKCS_MGF_TYPE mgf, CK_ULONG salt) {
  return {type, bytes_of(CK_RSA_PKCS_PSS_PARAMS{hash, mgf, salt})};
}

struct openssl_hash {
  CK_MECHANISM_TYPE hash;
  CK_RSA_PKCS_MGF_TYPE mgf;
  const char* name;
};
// Maps each PKCS#11 hash and its MGF1 generator to OpenSSL's digest name.
constexpr std::array openssl_hashes{
    openssl_hash{CKM_SHA_1, CKG_MGF1_SHA1, "SHA1"},       openssl_hash{CKM_SHA224, CKG_MGF1_SHA224, "SHA224"},
    openssl_hash{CKM_SHA256, CKG_MGF1_SHA256, "SHA256"}, openssl_hash{CKM_SHA384, CKG_MGF1_SHA384, "SHA384"},
    openssl_hash{CKM_SHA512, CKG_MGF1_SHA512, "SHA512"},
};
// Gives nullptr for a hash that is not listed; the PSS and OAEP agreement tests use only listed
// hashes.
const char* name_of_hash(CK_MECHANISM_TYPE hash) {
  for (const auto& h : openssl_hashes)
    if (h.hash == hash) return h.name;
  return nullptr;
}
const char* name_of_mgf(CK_RSA_PKCS_MGF_TYPE mgf) {
  for (const auto& h : openssl_hashes)
    if (h.mgf == mgf) return h.name;
  return nullptr;
}

TEST_F(RsaParametersTest, PssWithEveryHashGeneratorAndSaltAgreesWithOpenSslBothWays) {
  use_large_keys();
  struct row {
    CK_MECHANISM_TYPE mechanism;  // CKM_RSA_PKCS_PSS signs the digest itself
    CK_MECHANISM_TYPE hash;
    CK_RSA_PKCS_MGF_TYPE mgf;
    CK_ULONG salt;
    CK_ULONG bits;
  };
  // With k = 128 and emBits = 1023 the longest PSS salt is 128 − hLen − 2: for SHA-1 that is 128 −
  // 20 − 2 = 106, and SHA-512 with no salt needs 64 + 2 = 66 bytes, which fit.
  const std::array rows{
      row{CKM_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 32, 1024},  // what TLS 1.3 asks for
      row{CKM_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA1, 20, 1024},
      row{CKM_RSA_PKCS_PSS, CKM_SHA224, CKG_MGF1_SHA224, 0, 1024},
      row{CKM_RSA_PKCS_PSS, CKM_SHA384, CKG_MGF1_SHA1, 48, 1024},
      row{CKM_RSA_PKCS_PSS, CKM_SHA512, CKG_MGF1_SHA512, 64, 2048},
      row{CKM_SHA1_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA256, 106, 1024},  // the longest salt k holds
      row{CKM_SHA224_RSA_PKCS_PSS, CKM_SHA224, CKG_MGF1_SHA384, 28, 1024},
      row{CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA512, 0, 1024},
      row{CKM_SHA384_RSA_PKCS_PSS, CKM_SHA384, CKG_MGF1_SHA384, 7, 2048},
      row{CKM_SHA512_RSA_PKCS_PSS, CKM_SHA512, CKG_MGF1_SHA512, 0, 1024},  // SHA-512 fits 1024 bits unsalted
  };
  // These OpenSSL keys sign for the second direction, where the token verifies through public_of.
  const ossl::pkey software_small(EVP_RSA_gen(1024)), software_large(EVP_RSA_gen(2048));
  const bytes message = text_of("signed with every parameter");
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.mechanism << " " << r.hash << " mgf " << r.mgf << std::dec
                                    << " salt " << r.salt);
    // CKM_RSA_PKCS_PSS takes the digest under the parameter's hash as its input; the hashing
    // mechanisms take the message.
    const bool prehashed = r.mechanism == CKM_RSA_PKCS_PSS;
    const ossl::pss_scheme scheme{name_of_hash(r.hash), name_of_mgf(r.mgf), static_cast<int>(r.salt)};
    const bytes input = prehashed ? ossl::digest(scheme.digest, message) : message;
    const key_pair& pair = r.bits == 1024 ? small : large;
    EVP_PKEY* token_key = (r.bits == 1024 ? small_key : large_key).get();
    mechanism_with mech = pss(r.mechanism, r.hash, r.mgf, r.salt);

    bytes signature;
    ASSERT_EQ(sign(mech.get(), pair.priv, input, signature), CKR_OK);
    EXPECT_TRUE(ossl::pss_verifies(token_key, scheme, input, signature, prehashed));
    EXPECT_EQ(verify(mech.get(), pair.pub, input, signature), CKR_OK);

    EVP_PKEY* software = (r.bits == 1024 ? software_small : software_large).get();
    // OpenSSL signs the message itself, while the token verifies the input: the digest when
    // prehashed, the message otherwise.
    bytes theirs = ossl::pss_sign(software, scheme, message);
    ASSERT_FALSE(theirs.empty());
    const CK_OBJECT_HANDLE their_public = public_of(software);
    EXPECT_EQ(verify(mech.get(), their_public, input, theirs), CKR_OK);
    // One flipped bit in the middle of the signature must turn the token's answer into
    // CKR_SIGNATURE_INVALID.
    theirs[theirs.size() / 2] ^= 0x10;
    EXPECT_EQ(verify(mech.get(), their_public, input, theirs), CKR_SIGNATURE_INVALID);
  }
}

TEST_F(RsaParametersTest, PssParametersTheMechanismCannotTakeAreRefusedAtInit) {
  mechanism_with good = pss(CKM_SHA256_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 32);
  // One byte longer than a valid PSS parameter, while the row after good's own row is one byte
  // shorter; both lengths must be refused.
  bytes longer = good.parameter;
  longer.push_back(0);
  const std::array refused{
      mechanism_with{CKM_RSA_PKCS_PSS, {}},                                // CKM_RSA_PKCS_PSS needs its parameter
      pss(CKM_SHA256_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA256, 32),         // a hash the mechanism contradicts
      pss(CKM_RSA_PKCS_PSS, CKM_MD5, CKG_MGF1_SHA1, 16),                    // no PSS hash
      pss(CKM_RSA_PKCS_PSS, CKM_SHA256, 0, 32),                             // no generator
      pss(CKM_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256 + 0x100, 32),       // unknown generator
      pss(CKM_SHA1_RSA_PKCS_PSS, CKM_SHA_1, CKG_MGF1_SHA1, 107),            // a salt k cannot hold
      mechanism_with{CKM_SHA256_RSA_PKCS_PSS, bytes(good.parameter.begin(), good.parameter.end() - 1)},
      mechanism_with{CKM_SHA256_RSA_PKCS_PSS, longer},
      mechanism_with{CKM_SHA256_RSA_PKCS_PSS, good.parameter, true},       // a length without a pointer
  };
  for (mechanism_with bad : refused) {
    SCOPED_TRACE(testing::Message() << std::hex << bad.type << " " << to_hex(bad.parameter));
    CK_MECHANISM mech = bad.get();
    // Each bad parameter is refused both by C_SignInit and by C_VerifyInit.
    EXPECT_EQ(f->C_SignInit(h, &mech, small.priv), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(f->C_VerifyInit(h, &mech, small.pub), CKR_MECHANISM_PARAM_INVALID);
  }
  // Nothing was left running.
  bytes signature;
  // An operation left active by any refused init would make this C_SignInit fail.
  ASSERT_EQ(sign(good.get(), small.priv, text_of("m"), signature), CKR_OK);
  EXPECT_EQ(verify(good.get(), small.pub, text_of("m"), signature), CKR_OK);

  // CKM_RSA_PKCS_PSS signs a digest of the parameter's hash only.
  mechanism_with raw = pss(CKM_RSA_PKCS_PSS, CKM_SHA256, CKG_MGF1_SHA256, 32);
  const bytes sha1_digest = ossl::digest("SHA1", text_of("m"));
  // A 20-byte SHA-1 digest against a SHA-256 parameter, which needs 32 bytes, is refused for
  // signing and for verifying; the verify call is refused on the data length before its 128 dummy
  // signature bytes are checked.
  EXPECT_EQ(sign(raw.get(), small.priv, sha1_digest, signature), CKR_DATA_LEN_RANGE);
  EXPECT_EQ(verify(raw.get(), small.pub, sha1_digest, bytes(128, 1)), CKR_DATA_LEN_RANGE);
}

// An empty label becomes a null pointer with length 0.
CK_RSA_PKCS_OAEP_PARAMS oaep_params(CK_MECHANISM_TYPE hash, CK_RSA_PKCS_MGF_TYPE mgf, const bytes& label) {
  return {hash, mgf, CKZ_DATA_SPECIFIED, label.empty() ? nullptr : const_cast<std::uint8_t*>(label.data()),
          static_cast<CK_ULONG>(label.size())};
}

TEST_F(RsaParametersTest, OaepWithEveryHashGeneratorAndLabelAgreesWithOpenSslBothWays) {
  use_large_keys();
  struct row {
    CK_MECHANISM_TYPE hash;
    CK_RSA_PKCS_MGF_TYPE mgf;
    std::string label;
    CK_ULONG bits;
  };
  const std::array rows{
      row{CKM_SHA_1, CKG_MGF1_SHA1, "", 1024},
      row{CKM_SHA224, CKG_MGF1_SHA224, "label", 1024},
      row{CKM_SHA256, CKG_MGF1_SHA1, "TLS", 1024},
      row{CKM_SHA384, CKG_MGF1_SHA384, std::string(300, 'L'), 1024},
      row{CKM_SHA512, CKG_MGF1_SHA256, "x", 2048},
  };
  const ossl::pkey software_small(EVP_RSA_gen(1024)), software_large(EVP_RSA_gen(2048));
  // 30 bytes is the most a 1024-bit modulus holds with SHA-384 OAEP, 128 − 2 × 48 − 2 = 30;
  // SHA-512 would leave 128 − 130, below zero, so its row uses 2048 bits, where 256 − 130 = 126.
  const bytes plain = lcg_bytes(30, 3);
  for (const row& r : rows) {
    SCOPED_TRACE(testing::Message() << std::hex << r.hash << " mgf " << r.mgf << " label " << r.label.size());
    const bytes label = text_of(r.label);
    const ossl::oaep_scheme scheme{name_of_hash(r.hash), name_of_mgf(r.mgf), label};
    CK_RSA_PKCS_OAEP_PARAMS params = oaep_params(r.hash, r.mgf, label);
    const CK_MECHANISM mech{CKM_RSA_PKCS_OAEP, &params, sizeof params};
    const key_pair& pair = r.bits == 1024 ? small : large;
    EVP_PKEY* token_key = (r.bits == 1024 ? small_key : large_key).get();

    // OpenSSL encrypts to the token's key, the card decrypts.
    bytes back;
    const bytes theirs = ossl::oaep_encrypt(token_key, scheme, plain);
    // The ciphertext is k bytes: 128 for 1024 bits, 256 for 2048.
    ASSERT_EQ(theirs.size(), r.bits / 8);
    ASSERT_EQ(crypt(false, mech, pair.priv, theirs, back), CKR_OK);
    EXPECT_EQ(back, plain);
    // Another label, or none, is another ciphertext.
    const bytes other_label = label.empty() ? text_of("other") : bytes{};
    CK_RSA_PKCS_OAEP_PARAMS other = oaep_params(r.hash, r.mgf, other_label);
    EXPECT_EQ(crypt(false, {CKM_RSA_PKCS_OAEP, &other, sizeof other}, pair.priv, theirs, back),
              CKR_ENCRYPTED_DATA_INVALID);

    // The token encrypts to OpenSSL's key, OpenSSL decrypts.
    EVP_PKEY* software = (r.bits == 1024 ? software_small : software_large).get();
    bytes ours;
    // The token encrypts in software to a session copy of OpenSSL's public key, and only OpenSSL's
    // private key can read the result.
    ASSERT_EQ(crypt(true, mech, public_of(software), plain, ours), CKR_OK);
    EXPECT_EQ(ossl::oaep_decrypt(software, scheme, ours), plain);
  }
}

TEST_F(RsaParametersTest, OaepParametersTheMechanismCannotTakeAreRefusedAtInit) {
  const bytes label = text_of("label");
  struct row {
    const char* what;
    CK_RSA_PKCS_OAEP_PARAMS params;
    CK_ULONG length;
  };
  // The full size of the parameter structure; the first two rows give less than this, and every
  // later row gives exactly this.
  constexpr CK_ULONG whole = sizeof(CK_RSA_PKCS_OAEP_PARAMS);
  auto* data = const_cast<std::uint8_t*>(label.data());
  const std::array rows{
      row{"three bytes", {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 0}, 3},
      row{"one byte short", {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 0}, whole - 1},
      row{"MD5", {CKM_MD5, CKG_MGF1_SHA1, CKZ_DATA_SPECIFIED, nullptr, 0}, whole},
      row{"no generator", {CKM_SHA256, 0, CKZ_DATA_SPECIFIED, nullptr, 0}, whole},
      row{"unknown source", {CKM_SHA256, CKG_MGF1_SHA256, 2, nullptr, 0}, whole},
      row{"data without a source", {CKM_SHA256, CKG_MGF1_SHA256, 0, data, 5}, whole},
      row{"a label length without data", {CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 4}, whole},
  };
  // Each row is refused both by C_EncryptInit and by C_DecryptInit.
  for (row r : rows) {
    SCOPED_TRACE(r.what);
    CK_MECHANISM mech{CKM_RSA_PKCS_OAEP, &r.params, r.length};
    EXPECT_EQ(f->C_EncryptInit(h, &mech, small.pub), CKR_MECHANISM_PARAM_INVALID);
    EXPECT_EQ(f->C_DecryptInit(h, &mech, small.priv), CKR_MECHANISM_PARAM_INVALID);
  }
  // Source 0 without data is taken for no label.
  CK_RSA_PKCS_OAEP_PARAMS none{CKM_SHA_1, CKG_MGF1_SHA1, 0, nullptr, 0};
  bytes back;
  // Source 0 with no pointer and length 0 is accepted, and it decrypts a ciphertext OpenSSL made
  // with an empty label.
  ASSERT_EQ(crypt(false, {CKM_RSA_PKCS_OAEP, &none, sizeof none}, small.priv,
                  ossl::oaep_encrypt(small_key.get(), {"SHA1", "SHA1", {}}, text_of("no label")), back),
            CKR_OK);
  EXPECT_EQ(back, text_of("no label"));
}

// v is at most (n − 1) / 2.
bool in_lower_half(const bytes& n, const bytes& v) { return ossl::complement(n, v) > v; }

// Checks that the token gives the smaller of s and n − s, that either form verifies on the token,
// and that the token takes OpenSSL's X9.31 signatures in whichever form they come.
TEST_F(RsaParametersTest, X931SignaturesAreTheSmallerFormAndEitherFormVerifies) {
  const bytes n = attribute(small.pub, CKA_MODULUS);
  const ossl::pkey software(EVP_RSA_gen(1024));
  const bytes software_n = ossl::rsa_component(software.get(), "n");
  const CK_OBJECT_HANDLE their_public = public_of(software.get());
  int complemented = 0;
  // The 24 messages give OpenSSL many chances to give a complemented signature, which the final
  // check requires at least once.
  for (int i = 0; i < 24; ++i) {
    SCOPED_TRACE(i);
    const bytes message = lcg_bytes(40, static_cast<std::uint32_t>(i));
    const bytes digest = ossl::digest("SHA1", message);
    bytes ours;
    ASSERT_EQ(sign(CKM_SHA1_RSA_X9_31, small.priv, message, ours), CKR_OK);
    // The token's signature is always the smaller of s and n − s.
    EXPECT_TRUE(in_lower_half(n, ours));
    EXPECT_TRUE(ossl::x931_verifies(small_key.get(), "SHA1", digest, ours));
    EXPECT_EQ(verify(CKM_SHA1_RSA_X9_31, small.pub, message, ours), CKR_OK);
    // The other form of the same signature verifies too.
    EXPECT_EQ(verify(CKM_SHA1_RSA_X9_31, small.pub, message, ossl::complement(n, ours)), CKR_OK);

    // OpenSSL's signatures, whichever form it chose; CKM_RSA_X9_31 takes
    // the padded content, the digest and its hash identifier.
    bytes theirs = ossl::x931_sign(software.get(), "SHA1", digest);
    // OpenSSL's signature under a 1024-bit key is also 128 bytes, and it too comes in the smaller
    // form.
    ASSERT_EQ(theirs.size(), 128u);
    EXPECT_TRUE(in_lower_half(software_n, theirs));
    // Where s was the larger, the signature is n − s: its public operation
    // gives n minus the padded block, which ends in 0xCC.
    const bytes recovered = ossl::rsa_recover(software.get(), RSA_NO_PADDING, theirs);
    ASSERT_EQ(recovered.size(), 128u);
    // A recovered block whose low nibble is not C counts as a round where OpenSSL gave n − s.
    complemented += (recovered.back() & 0x0F) != 0x0C ? 1 : 0;
    EXPECT_EQ(verify(CKM_SHA1_RSA_X9_31, their_public, message, theirs), CKR_OK);
    // CKM_RSA_X9_31 takes 21 bytes here: the 20-byte SHA-1 digest and then the identifier byte 33.
    EXPECT_EQ(verify(CKM_RSA_X9_31, their_public, concat(digest, hex("33")), theirs), CKR_OK);
    EXPECT_EQ(verify(CKM_SHA1_RSA_X9_31, their_public, text_of("other"), theirs), CKR_SIGNATURE_INVALID);
  }
  // At least one complemented signature from OpenSSL must have been checked by the token, so both
  // forms were tested from OpenSSL's side.
  EXPECT_GT(complemented, 0);
  // A signature that recovers to no X9.31 block at all.
  EXPECT_EQ(verify(CKM_SHA1_RSA_X9_31, small.pub, text_of("m"), lcg_bytes(128, 5)), CKR_SIGNATURE_INVALID);
}

}  // namespace
}  // namespace vt::test
