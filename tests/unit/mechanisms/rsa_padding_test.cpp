// The RSA encodings made and checked in software, against OpenSSL on a key
// of its own: EMSA-PSS both ways, EME-OAEP decoding, X9.31 padding and the
// DigestInfo prefixes.
#include <gtest/gtest.h>

#include <array>

#include "pkcs11/mechanisms/pkcs11_algo.h"
#include "pkcs11/mechanisms/rsa_padding.h"
#include "tests/support/crypto_reference.h"
#include "tests/unit/mechanisms/mechanism_test_support.h"
#include "tests/support/test_bytes.h"

namespace vt::test {
namespace {

namespace pad = rsa_padding;
using namespace card_algorithm;

// A 1024-bit software key and the raw RSA operations with it.
class software_rsa {
 public:
  // A new 1024-bit key is made for each instance, so every block here is 128 bytes.
  software_rsa() : key_(EVP_RSA_gen(1024)) {}
  EVP_PKEY* get() const { return key_.get(); }

  // With private_op true the private exponent is applied unpadded. With it false, recovery with
  // the public key and RSA_NO_PADDING reads the encoded message back out of a signature.
  bytes raw(bool private_op, const bytes& in) const {
    return private_op ? ossl::rsa_private_raw(key_.get(), in) : ossl::rsa_recover(key_.get(), RSA_NO_PADDING, in);
  }
  bytes decrypt_raw(const bytes& in) const { return ossl::rsa_private_raw(key_.get(), in); }
  // The SHA-256 names and the length 32 match the arguments the tests below give pss_verify.
  bytes pss_sign(const bytes& message) const { return ossl::pss_sign(key_.get(), {"SHA256", "SHA256", 32}, message); }

 private:
  ossl::pkey key_;
};

TEST(rsa_padding, pss_encodings_agree_with_openssl_both_ways) {
  const software_rsa rsa;
  const bytes message = text("pss both ways");
  const bytes m_hash = ossl::digest("SHA256", message);
  // OpenSSL's encoding, read back raw, passes the check here.
  const bytes theirs = rsa.raw(false, rsa.pss_sign(message));
  ASSERT_EQ(theirs.size(), 128u);
  EXPECT_TRUE(pad::pss_verify(sha256, sha256, m_hash, 32, theirs));
  // The same encoding checked against the hash of a different message must fail.
  EXPECT_FALSE(pad::pss_verify(sha256, sha256, ossl::digest("SHA256", text("other")), 32, theirs));
  // This encoding, exponentiated by OpenSSL, passes OpenSSL's check.
  bytes ours(128);
  // The salt is passed in explicitly, here 32 bytes, equal to the SHA-256 length.
  ASSERT_EQ(pad::pss_encode(sha256, sha256, m_hash, lcg_bytes(32, 5), ours), CKR_OK);
  EXPECT_TRUE(ossl::rsa_verifies(rsa.get(), {RSA_PKCS1_PSS_PADDING, "SHA256"}, message, rsa.raw(true, ours)));
}

TEST(rsa_padding, pss_check_refuses_every_malformed_part) {
  const bytes m_hash = ossl::digest("SHA256", text("m"));
  bytes em(128);
  ASSERT_EQ(pad::pss_encode(sha256, sha256, m_hash, lcg_bytes(32, 6), em), CKR_OK);
  ASSERT_TRUE(pad::pss_verify(sha256, sha256, m_hash, 32, em));
  // The separator and padding sit under the mask: spoil them through it.
  const auto masked = [&](std::size_t at, std::uint8_t x) {
    bytes e = em;
    e[at] ^= x;
    return e;
  };
  // The block is 128 - 32 - 32 - 2 = 62 zero bytes, a separator at offset 62 and the salt at 63 to
  // 94. Then come the hash at 95 to 126 and the trailer at 127.
  const std::size_t separator = 128 - 2 * 32 - 2;
  struct row {
    const char* what;
    bytes em;
  };
  // Offset 10 lies in the zero padding and separator + 5 = 67 in the salt. XOR with 0x03 turns the
  // separator into neither a separator nor padding.
  const std::array rows{
      row{"top bit", masked(0, 0x80)},          row{"trailer", masked(127, 0x01)},
      row{"separator", masked(separator, 0x03)}, row{"padding", masked(10, 0x20)},
      row{"salt", masked(separator + 5, 0x01)},  row{"hash", masked(128 - 33, 0x01)},
  };
  for (const row& r : rows) EXPECT_FALSE(pad::pss_verify(sha256, sha256, m_hash, 32, r.em)) << r.what;
  // SHA-512 with a 64-byte salt needs 64 + 64 + 2 = 130 bytes, more than the 128-byte block.
  EXPECT_EQ(pad::pss_encode(sha512, sha512, ossl::digest("SHA512", text("m")), lcg_bytes(64, 1), em),
            CKR_DATA_LEN_RANGE);
}

TEST(rsa_padding, oaep_decoding_of_openssl_ciphertexts_and_one_answer_for_every_fault) {
  const software_rsa rsa;
  const bytes plain = text("oaep plaintext");
  for (const auto& [name, hash] : {std::pair{"SHA1", sha1}, std::pair{"SHA256", sha256}}) {
    SCOPED_TRACE(name);
    // The raw private operation leaves the OAEP-encoded block that oaep_decode expects.
    const bytes em = rsa.decrypt_raw(ossl::rsa_encrypt(rsa.get(), plain, name));
    ASSERT_EQ(em.size(), 128u);
    std::array<std::uint8_t, 512> out{};
    std::size_t length = 0;
    ASSERT_EQ(pad::oaep_decode(hash, hash, {}, em, out, length), CKR_OK);
    EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(length)), plain);

    // For this 14-byte plaintext under either hash, byte 3 lies in the masked seed and byte 90 in
    // the zero padding before the 0x01. Every fault, the all-zero block included, must give the
    // same error code.
    bytes lead = em;
    lead[0] = 1;
    bytes seed = em;
    seed[3] ^= 1;
    bytes body = em;
    body[90] ^= 1;
    for (const bytes& bad : {lead, seed, body, bytes(128, 0)})
      EXPECT_EQ(pad::oaep_decode(hash, hash, {}, bad, out, length), CKR_ENCRYPTED_DATA_INVALID);
  }
}

TEST(rsa_padding, x931_pads_and_reads_back_every_content_length) {
  // 126 is the longest content a 128-byte block takes with no hash value; 127 bytes is refused
  // below.
  for (std::size_t length : {std::size_t{0}, std::size_t{20}, std::size_t{125}, std::size_t{126}}) {
    SCOPED_TRACE(length);
    const bytes data = lcg_bytes(length, 3);
    bytes block(128);
    ASSERT_EQ(pad::x931_pad(std::nullopt, data, block), CKR_OK);
    std::span<const std::uint8_t> content;
    ASSERT_EQ(pad::x931_unpad(block, content), CKR_OK);
    EXPECT_EQ(bytes(content.begin(), content.end()), data);
  }
  bytes block(128);
  EXPECT_EQ(pad::x931_pad(std::nullopt, lcg_bytes(127, 1), block), CKR_DATA_INVALID);
  // A given value is placed at byte 126, just before the last byte.
  ASSERT_EQ(pad::x931_pad(0x33, lcg_bytes(20, 1), block), CKR_OK);
  EXPECT_EQ(block[126], 0x33);

  std::span<const std::uint8_t> content;
  for (const bytes& bad : {concat(hex("6C"), bytes(127, 0xCC)), concat(concat(hex("6BBB00BA"), bytes(123, 1)), hex("CC")),
                           concat(hex("6B"), bytes(127, 0xBB)), concat(hex("6ABA"), bytes(126, 0xCD))})
    EXPECT_EQ(pad::x931_unpad(bad, content), CKR_DATA_INVALID) << to_hex(bad).substr(0, 10);
}

TEST(rsa_padding, only_a_whole_digest_info_is_recognised) {
  const bytes sha1_prefix = hex("3021300906052B0E03021A05000414");
  const bytes sha256_prefix = hex("3031300D060960864801650304020105000420");
  // A match needs the whole prefix followed by exactly the hash length. The SHA-256 prefix here is
  // 19 bytes and the SHA-1 prefix 15.
  EXPECT_EQ(pad::match_digest_info(concat(sha1_prefix, bytes(20, 1)))->hash, sha1);
  EXPECT_EQ(pad::match_digest_info(concat(sha256_prefix, bytes(32, 1)))->prefix_length, 19u);
  EXPECT_FALSE(pad::match_digest_info(concat(sha1_prefix, bytes(21, 1))));
  EXPECT_FALSE(pad::match_digest_info(concat(sha256_prefix, bytes(20, 1))));
  EXPECT_FALSE(pad::match_digest_info(bytes(sha1_prefix.begin(), sha1_prefix.begin() + 15)));
}

}  // namespace
}  // namespace vt::test
