// Published vectors through the cipher contexts: single-part, and split
// into updates of awkward sizes, both directions.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "tests/unit/mechanisms/mechanism_test_support.h"

namespace vt::test {
namespace {

// CK_RC2_CBC_PARAMS as callers lay it out.
bytes rc2_cbc_parameter(CK_ULONG effective_bits, const bytes& iv) {
  // The fields come in the order of a caller's CK_RC2_CBC_PARAMS: effective bits, then an 8-byte
  // IV. iv must hold at least 8 bytes.
  struct {
    CK_ULONG bits;
    CK_BYTE iv[8];
  } p{};
  p.bits = effective_bits;
  std::memcpy(p.iv, iv.data(), 8);
  bytes out(sizeof p);
  std::memcpy(out.data(), &p, sizeof p);
  return out;
}

// The RC2 ECB parameter is just the effective-bit count, as a CK_ULONG in native byte order.
bytes rc2_ecb_parameter(CK_ULONG effective_bits) {
  bytes out(sizeof(CK_ULONG));
  std::memcpy(out.data(), &effective_bits, sizeof effective_bits);
  return out;
}

// One published vector: mechanism, key, parameter bytes (empty when there are none), and the
// plaintext/ciphertext pair.
struct vector_case {
  const char* name;
  CK_MECHANISM_TYPE type;
  bytes key;
  bytes param;
  bytes plain;
  bytes cipher;
};

// Built by a function so that INSTANTIATE_TEST_SUITE_P can take the list through ValuesIn.
std::vector<vector_case> vectors() {
  // Four AES blocks shared by the SP 800-38A ECB and CBC cases.
  const bytes sp800_38a_plain = hex(
      "6bc1bee22e409f96e93d7e117393172a ae2d8a571e03ac9c9eb76fac45af8e51"
      "30c81c46a35ce411e5fbc1191a0a52ef f69f2445df4f9b17ad2b417be66c3710");
  const bytes fips81_plain = hex("4e6f77206973207468652074696d6520666f7220616c6c20");  // "Now is the time for all "
  // The RC2 rows set the effective bits separately from the key length, for example an 8-byte key
  // at 63 bits and a 33-byte key at 129 bits.
  return {
      // FIPS 197 appendix C.
      {"aes128_fips197", CKM_AES_ECB, hex("000102030405060708090a0b0c0d0e0f"), {},
       hex("00112233445566778899aabbccddeeff"), hex("69c4e0d86a7b0430d8cdb78070b4c55a")},
      {"aes192_fips197", CKM_AES_ECB, hex("000102030405060708090a0b0c0d0e0f1011121314151617"), {},
       hex("00112233445566778899aabbccddeeff"), hex("dda97ca4864cdfe06eaf70a0ec0d7191")},
      {"aes256_fips197", CKM_AES_ECB, hex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), {},
       hex("00112233445566778899aabbccddeeff"), hex("8ea2b7ca516745bfeafc49904b496089")},
      // SP 800-38A F.1.1, F.2.1, F.2.5.
      {"ecb_aes128_sp800_38a", CKM_AES_ECB, hex("2b7e151628aed2a6abf7158809cf4f3c"), {}, sp800_38a_plain,
       hex("3ad77bb40d7a3660a89ecaf32466ef97 f5d3d58503b9699de785895a96fdbaaf"
           "43b1cd7f598ece23881b00e3ed030688 7b0c785e27e8ad3f8223207104725dd4")},
      {"cbc_aes128_sp800_38a", CKM_AES_CBC, hex("2b7e151628aed2a6abf7158809cf4f3c"),
       hex("000102030405060708090a0b0c0d0e0f"), sp800_38a_plain,
       hex("7649abac8119b246cee98e9b12e9197d 5086cb9b507219ee95db113a917678b2"
           "73bed6b8e3c1743b7116e69e22229516 3ff1caa1681fac09120eca307586e1a7")},
      {"cbc_aes256_sp800_38a", CKM_AES_CBC, hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"),
       hex("000102030405060708090a0b0c0d0e0f"), sp800_38a_plain,
       hex("f58c4c04d6e5f1ba779eabfb5f7bfbd6 9cfc4e967edb808d679f777bc6702c7d"
           "39f23369a9d9bacfa530e26304231461 b2eb05e2c39be9fcda6c19078c6a9d1b")},
      // FIPS 81 appendix B (ECB) and C (CBC).
      {"des_ecb_fips81", CKM_DES_ECB, hex("0123456789abcdef"), {}, fips81_plain,
       hex("3fa40e8a984d4815 6a271787ab8883f9 893d51ec4b563b53")},
      {"des_cbc_fips81", CKM_DES_CBC, hex("0123456789abcdef"), hex("1234567890abcdef"), fips81_plain,
       hex("e5c7cdde872bf27c 43e934008c389c0f 683788499a7c05f6")},
      // SP 800-67 example (three keys).
      {"des3_ecb_sp800_67", CKM_DES3_ECB, hex("0123456789ABCDEF 23456789ABCDEF01 456789ABCDEF0123"), {},
       hex("5468652071756663 6B2062726F776E20 666F78206A756D70"),
       hex("A826FD8CE53B855F CCE21C8112256FE6 68D5C05DD9B6B900")},
      // RFC 2268 section 5.
      {"rc2_rfc2268_63_bits", CKM_RC2_ECB, hex("0000000000000000"), rc2_ecb_parameter(63), hex("0000000000000000"),
       hex("ebb773f993278eff")},
      {"rc2_rfc2268_64_bits", CKM_RC2_ECB, hex("3000000000000000"), rc2_ecb_parameter(64), hex("1000000000000001"),
       hex("30649edf9be7d2c2")},
      {"rc2_rfc2268_128_bits", CKM_RC2_ECB, hex("88bca90e90875a7f0f79c384627bafb2"), rc2_ecb_parameter(128),
       hex("0000000000000000"), hex("2269552ab0f85ca6")},
      {"rc2_rfc2268_129_bits", CKM_RC2_ECB,
       hex("88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e"), rc2_ecb_parameter(129),
       hex("0000000000000000"), hex("5b78d3a43dfff1f1")},
      // RC2 CBC with 40 effective bits (as OpenSSL's rc2-40-cbc computes it).
      {"rc2_cbc_40_bits", CKM_RC2_CBC, hex("0102030405"), rc2_cbc_parameter(40, hex("0001020304050607")),
       hex("000102030405060708090a0b0c0d0e0f"), hex("269b2c0070a1cb64 7796e22b61a1e7fb")},
      // The published RC4 examples.
      {"rc4_key", CKM_RC4, text("Key"), {}, text("Plaintext"), hex("bbf316e8d940af0ad3")},
      {"rc4_secret", CKM_RC4, text("Secret"), {}, text("Attack at dawn"), hex("4543cb48deea40ac797757fb1333")},
  };
}

class cipher_vectors : public ::testing::TestWithParam<vector_case> {};

TEST_P(cipher_vectors, single_part_both_directions) {
  const auto& v = GetParam();
  fake_host host;
  op enc(host, v.type, secret_key(v.key), v.param);
  // ASSERT_NE stops the test before enc-> could dereference a null context.
  ASSERT_NE(enc.ctx, nullptr);
  ASSERT_EQ(enc->encrypt_init(), CKR_OK);
  auto c = run_single(*enc.ctx, true, v.plain);
  ASSERT_EQ(c.rv, CKR_OK);
  // Compared as hex, so a mismatch prints readable bytes.
  EXPECT_EQ(to_hex(c.out), to_hex(v.cipher));

  op dec(host, v.type, secret_key(v.key), v.param);
  ASSERT_EQ(dec->decrypt_init(), CKR_OK);
  // A separate op decrypts the published ciphertext, which must give back the plaintext.
  auto p = run_single(*dec.ctx, false, v.cipher);
  ASSERT_EQ(p.rv, CKR_OK);
  EXPECT_EQ(to_hex(p.out), to_hex(v.plain));
}

TEST_P(cipher_vectors, updates_of_odd_sizes_give_the_same_bytes) {
  const auto& v = GetParam();
  fake_host host;
  // A chunk of 1 splits every byte, while 5, 7 and 17 end updates mid-block for both 8- and
  // 16-byte blocks. 17 also crosses a whole block within one update.
  for (std::size_t chunk : {1u, 5u, 7u, 17u}) {
    SCOPED_TRACE(chunk);
    op enc(host, v.type, secret_key(v.key), v.param);
    ASSERT_EQ(enc->encrypt_init(), CKR_OK);
    auto c = run_parts(*enc.ctx, true, v.plain, chunk);
    ASSERT_EQ(c.rv, CKR_OK);
    EXPECT_EQ(to_hex(c.out), to_hex(v.cipher));

    op dec(host, v.type, secret_key(v.key), v.param);
    ASSERT_EQ(dec->decrypt_init(), CKR_OK);
    auto p = run_parts(*dec.ctx, false, v.cipher, chunk);
    ASSERT_EQ(p.rv, CKR_OK);
    EXPECT_EQ(to_hex(p.out), to_hex(v.plain));
  }
}

// Each instance is named after its vector, for example
// published/cipher_vectors.single_part_both_directions/aes128_fips197.
INSTANTIATE_TEST_SUITE_P(published, cipher_vectors, ::testing::ValuesIn(vectors()),
                         [](const auto& test_info) { return std::string(test_info.param.name); });

// Padding round trips for every padded mechanism and lengths around the
// block boundaries, single-part and in parts.
TEST(cipher_padding, padded_mechanisms_round_trip_every_length) {
  fake_host host;
  struct row {
    CK_MECHANISM_TYPE type;
    std::size_t block;
    std::size_t key_size;
    bytes param;
  };
  // One valid key size per cipher: 32 bytes for AES, 8 for DES, 24 for three-key DES, and 16 for
  // RC2 with 128 effective bits.
  const std::array rows{
      row{CKM_AES_CBC_PAD, 16, 32, pattern(16, 3)},
      row{CKM_DES_CBC_PAD, 8, 8, pattern(8, 3)},
      row{CKM_DES3_CBC_PAD, 8, 24, pattern(8, 3)},
      row{CKM_RC2_CBC_PAD, 8, 16, rc2_cbc_parameter(128, pattern(8, 3))},
  };
  for (const auto& r : rows) {
    // The lengths sit at, one below and one above multiples of 8 and 16, plus 0 and a longer 100.
    for (std::size_t len : {0u, 1u, 7u, 8u, 9u, 15u, 16u, 17u, 31u, 32u, 33u, 100u}) {
      SCOPED_TRACE(testing::Message() << r.type << " length " << len);
      const bytes key = pattern(r.key_size, 11);
      const bytes plain = pattern(len, 5);
      op enc(host, r.type, secret_key(key), r.param);
      ASSERT_EQ(enc->encrypt_init(), CKR_OK);
      auto c = run_single(*enc.ctx, true, plain);
      ASSERT_EQ(c.rv, CKR_OK);
      // The padded length is the next whole block above len, a full extra block when len is
      // already a multiple. For example, 16 bytes under AES give (16/16 + 1) * 16 = 32, and 7
      // bytes under DES give 8.
      EXPECT_EQ(c.out.size(), (len / r.block + 1) * r.block);

      op dec(host, r.type, secret_key(key), r.param);
      ASSERT_EQ(dec->decrypt_init(), CKR_OK);
      // Decrypts in 5-byte parts, which never line up with the blocks, so the last-block hold-back
      // and the padding removal are exercised across updates.
      auto p = run_parts(*dec.ctx, false, c.out, 5);
      ASSERT_EQ(p.rv, CKR_OK);
      EXPECT_EQ(p.out, plain);
    }
  }
}

}  // namespace
}  // namespace vt::test
