/*
 * Checks the card-side cryptography against fixed expected outputs: AES key wrap and unwrap, a
 * SHA-512 concatenation KDF, the PIN proof and device cryptogram over a challenge, P-521 agreement
 * between two ephemeral keys, and the table of symmetric algorithm lengths. Each test calls a
 * function directly and compares only its return code and output bytes.
 */
#include <gtest/gtest.h>

#include <array>
#include <numeric>
#include <string>

#include "cardos/aes_key_wrap.h"
#include "cardos/card_algorithms.h"
#include "cardos/p521_agreement.h"
#include "cardos/pin_sequences.h"
#include "cardos/strong_random.h"
#include "fake_device.h"
#include "tests/support/known_vectors.h"


namespace vt::test {
namespace {

// The wrapped output is one 8-byte block longer than the key. After a good round trip, one bit of
// the wrapped bytes is flipped, so unwrap must fail its check with -2, a code distinct from the -1
// for bad sizes.
TEST(AesKeyWrap, Rfc3394Vectors) {
  for (const auto& v : vectors::AES_KEY_WRAP) {
    const bytes kek = hex(v.kek), key = hex(v.key), expected = hex(v.wrapped);
    bytes out(key.size() + 8);
    ASSERT_EQ(aes_key_wrap(kek, key, out), 0);
    EXPECT_EQ(out, expected);
    bytes back(key.size());
    ASSERT_EQ(aes_key_unwrap(kek, out, back), 0);
    EXPECT_EQ(back, key);
    out[3] ^= 0x80;
    EXPECT_EQ(aes_key_unwrap(kek, out, back), -2);
  }
}

TEST(AesKeyWrap, RefusesBadSizes) {
  const bytes kek(32, 1);
  bytes out(64);
  EXPECT_EQ(aes_key_wrap(kek, bytes(8, 0), out), -1);           // one block only
  EXPECT_EQ(aes_key_wrap(kek, bytes(20, 0), out), -1);          // not a multiple of 8
  EXPECT_EQ(aes_key_wrap(kek, bytes(64, 0), out), -1);          // no room for the extra 8 bytes
  EXPECT_EQ(aes_key_wrap(bytes(20, 1), bytes(16, 0), out), -1);  // no such AES key size
}

// z holds the 66 bytes 1 to 66, the length of the P-521 secrets below. A 64-byte key is exactly
// one SHA-512 output, so the expected value covers the whole key.
TEST(ConcatKdf, Sha512OverCounterSecretAndOtherInfo) {
  bytes z(66);
  std::iota(z.begin(), z.end(), 1);
  const bytes other(64, 0);
  const bytes expected = hex(vectors::CONCAT_KDF_SHA512_FIRST_BLOCK);
  bytes k(64);
  ASSERT_EQ(concat_kdf_sha512(z, other, k), 0);
  EXPECT_EQ(k, expected);
  bytes k16(16);  // shorter keys are the leading bytes
  ASSERT_EQ(concat_kdf_sha512(z, other, k16), 0);
  EXPECT_EQ(k16, bytes(expected.begin(), expected.begin() + 16));
}

// The challenge is the bytes 0 to 15 and the proof is one 16-byte AES block, pinned to a fixed
// value for the eight-digit PIN.
TEST(PinProof, AesOfChallengeUnderPinHash) {
  std::array<std::uint8_t, 16> challenge{};
  std::iota(challenge.begin(), challenge.end(), 0);
  std::array<std::uint8_t, 16> proof{};
  ASSERT_EQ(pin_proof("12345678", challenge, proof), 0);
  EXPECT_EQ(bytes(proof.begin(), proof.end()), hex("3856c79ea886b52eb28f7d1d5ddfefd3"));

  // Forty characters are cut to thirty-two before hashing.
  ASSERT_EQ(pin_proof("0123456789abcdefghijklmnopqrstuvwxyz0123", challenge, proof), 0);
  EXPECT_EQ(bytes(proof.begin(), proof.end()), hex("4318e8d6599b2a0e981d7f3057241881"));

  // Another challenge, another proof.
  challenge[0] ^= 1;
  ASSERT_EQ(pin_proof("12345678", challenge, proof), 0);
  EXPECT_NE(bytes(proof.begin(), proof.end()), hex("3856c79ea886b52eb28f7d1d5ddfefd3"));
}

// The 32 characters of key_text are copied as raw bytes, not decoded as hex, so the key has the 32
// bytes of an AES-256 key; the 32-byte challenge is two ECB blocks, and the result is two blocks.
TEST(DeviceCryptogram, AesEcbOfTheChallengeUnderTheDeviceKey) {
  const std::string key_text = "90901919282837374646505020206868";
  std::array<std::uint8_t, 32> key{};
  std::copy(key_text.begin(), key_text.end(), key.begin());
  std::array<std::uint8_t, 32> challenge{};
  std::iota(challenge.begin(), challenge.end(), 0);
  std::array<std::uint8_t, 32> out{};
  ASSERT_EQ(device_cryptogram(challenge, key, out), 0);
  EXPECT_EQ(bytes(out.begin(), out.end()), hex("c2cf567666baf6a6e24d9ea06b4c5a9f7663bb46adc6c629aafbe89af0545877"));
}

// Each side combines its own private key with the other's public blob, so equal and non-zero
// secrets show that the blobs carry usable points. The checks below also fix the blob's first four
// bytes and require its last four to be zero.
TEST(P521Agreement, BothSidesDeriveTheSameSecret) {
  p521_ephemeral a, b;
  ASSERT_EQ(a.generate(), 0);
  ASSERT_EQ(b.generate(), 0);
  ec_blob blob_a{}, blob_b{};
  ASSERT_EQ(a.public_blob(blob_a), 0);
  ASSERT_EQ(b.public_blob(blob_b), 0);
  EXPECT_EQ(bytes(blob_a.begin(), blob_a.begin() + 4), hex("09020000"));
  EXPECT_EQ(bytes(blob_a.end() - 4, blob_a.end()), hex("00000000"));
  std::array<std::uint8_t, 66> za{}, zb{};
  ASSERT_EQ(a.shared_secret(blob_b, za), 0);
  ASSERT_EQ(b.shared_secret(blob_a, zb), 0);
  EXPECT_EQ(za, zb);
  EXPECT_NE(za, (std::array<std::uint8_t, 66>{}));
}

// Both a point moved off the curve by one flipped bit and an all-zero blob must make shared_secret
// return non-zero rather than produce a secret.
TEST(P521Agreement, RefusesAPointOffTheCurve) {
  p521_ephemeral a, b;
  ASSERT_EQ(a.generate(), 0);
  ASSERT_EQ(b.generate(), 0);
  ec_blob blob{};
  ASSERT_EQ(b.public_blob(blob), 0);
  blob[4 + 67] ^= 1;  // last byte of x
  std::array<std::uint8_t, 66> z{};
  EXPECT_NE(a.shared_secret(blob, z), 0);
  ec_blob zero{};  // the point at infinity's coordinates
  EXPECT_NE(a.shared_secret(zero, z), 0);
}

// An asymmetric identifier such as ALG_RSA_2048, or one not in the table at all, comes back with
// key_length 0 rather than as an error.
TEST(SymKeyTable, LengthsByIdentifier) {
  EXPECT_EQ(sym_key_lookup(ALG_AES128_ECB).key_length, 16u);
  EXPECT_EQ(sym_key_lookup(ALG_AES256_CBC).key_length, 32u);
  EXPECT_EQ(sym_key_lookup(ALG_DES3_2KEY_CBC).block_length, 8u);
  EXPECT_EQ(sym_key_lookup(ALG_DES3_3KEY_ECB).strength_bits, 112u);
  EXPECT_EQ(sym_key_lookup(ALG_RSA_2048).key_length, 0u);
  EXPECT_EQ(sym_key_lookup(0x40002030).key_length, 0u);
}

}  // namespace
}  // namespace vt::test
