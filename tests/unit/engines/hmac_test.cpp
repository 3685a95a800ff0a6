/*
 * Tests HMAC over the SHA-256 family (SHA-224, SHA-256) and the SHA-512 family (SHA-384, SHA-512),
 * each on its portable path and on its instruction path. Instruction paths are skipped where the
 * CPU lacks them. One table of RFC 4231 cases feeds both families through the one-shot compute.
 * Streaming use is compared with mbed TLS for keys around each family's block size (64 and 128
 * bytes), and each object is reused after final and reset.
 */
#include <gtest/gtest.h>
#include <mbedtls/md.h>

#include <array>
#include <string>

#include "pkcs11/mechanisms/engines/hmac.h"
#include "tests/unit/engines/engine_test_support.h"

namespace vt::engines {
namespace {

using test::bytes;
using test::hex;
using test::from_text;
using test::to_hex;
using variant = hmac_sha256::variant;
using v512 = hmac_sha512::variant;

// One case row serves four hash variants; the truncated case's strings hold only 16 bytes for
// every variant.
struct rfc4231_case {
    bytes key;
    bytes data;
    std::size_t length;  // bytes of the SHA-256 MAC the case publishes (the others follow)
    const char* sha224;
    const char* sha256;
    const char* sha384;
    const char* sha512;
};

std::vector<rfc4231_case> rfc4231_cases() {
    // 131 bytes is more than SHA-256's 64-byte block and SHA-512's 128-byte block, so both
    // families hash this key before use.
    const bytes long_key(131, 0xaa);
    return {
        {bytes(20, 0x0b), from_text("Hi There"), 32,
         "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7",
         "afd03944d84895626b0825f4ab46907f15f9dadbe4101ec682aa034c7cebc59cfaea9ea9076ede7f4af152e8b2fa9cb6",
         "87aa7cdea5ef619d4ff0b4241a1d6cb02379f4e2ce4ec2787ad0b30545e17cdedaa833b7d6b8a702038b274eaea3f4e4"
         "be9d914eeb61f1702e696c203a126854"},
        {from_text("Jefe"), from_text("what do ya want for nothing?"), 32,
         "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843",
         "af45d2e376484031617f78d2b58a6b1b9c7ef464f5a01b47e42ec3736322445e8e2240ca5e69e2c78b3239ecfab21649",
         "164b7a7bfcf819e2e395fbe73b56e0a387bd64222e831fd610270cd7ea2505549758bf75c05a994a6d034f65f8f0e6fd"
         "caeab1a34d4a6b4b636e070a38bce737"},
        {bytes(20, 0xaa), bytes(50, 0xdd), 32, "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea",
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe",
         "88062608d3e6ad8a0aa2ace014c8a86f0aa635d947ac9febe83ef4e55966144b2a5ab39dc13814b94e3ab6e101a34f27",
         "fa73b0089d56a284efb0f0756c890be9b1b5dbdd8ee81a3655f83e33b2279d39bf3e848279a722c806b485a47e67c807"
         "b946a337bee8942674278859e13292fb"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), bytes(50, 0xcd), 32,
         "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a",
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b",
         "3e8a69b7783c25851933ab6290af6ca77a9981480850009cc5577c6e1f573b4e6801dd23c4a7d679ccf8a386c674cffb",
         "b0ba465637458c6990e5a8c5f61d4af7e576d97ff94b872de76f8050361ee3dba91ca5c11aa25eb4d679275cc5788063"
         "a5f19741120c4f2de2adebeb10a298dd"},
        {bytes(20, 0x0c), from_text("Test With Truncation"), 16, "0e2aea68a90c8d37c988bcdb9fca6fa8",
         "a3b6167473100ee06e0c796c2955552b", "3abf34c3503b2a23a46efc619baef897", "415fad6271580a531d4179bc891d87a6"},
        {long_key, from_text("Test Using Larger Than Block-Size Key - Hash Key First"), 32,
         "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54",
         "4ece084485813e9088d2c63a041bc5b44f9ef1012a2b588f3cd11f05033ac4c60c2ef6ab4030fe8296248df163f44952",
         "80b24263c7c1a3ebb71493c1dd7be8b49b46d1f41b4aeec1121b013783f8f3526b56d037e05f2598bd0fd2215d6a1e52"
         "95e64f73f63f0aec8b915a985d786598"},
        {long_key,
         from_text("This is a test using a larger than block-size key and a larger than block-size data. "
                   "The key needs to be hashed before being used by the HMAC algorithm."),
         32, "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2",
         "6617178e941f020d351e2f254e8fd32c602420feb0b8fb9adccebb82461e99c5a678cc31e799176d3860e6110c46523e",
         "e37b6a775dc87dbaa4dfa9f96e5e3ffddebd71f8867289865df5a32d20cdc944b6022cac3c4982b10d5eeb55c3e4de15"
         "134676fb6de0446065c97440fa8c6a58"},
    };
}

// The SHA-256 family's paths; SetUp turns a missing instruction path into a skip rather than a
// failure.
class HmacPath : public ::testing::TestWithParam<sha256_path> {
protected:
    void SetUp() override {
        if (!sha256_path_available(GetParam())) GTEST_SKIP() << "no SHA instructions on this CPU";
    }
};

TEST_P(HmacPath, Rfc4231) {
    int number = 0;
    for (const auto& c : rfc4231_cases()) {
        ++number;
        for (const variant kind : {variant::sha224, variant::sha256}) {
            std::array<std::uint8_t, 32> mac{};
            // Only out.first(n) is compared, so for a 32-byte buffer compute must return 28 under
            // SHA-224 and 32 under SHA-256, and 16 for the truncated case.
            const auto out = std::span(mac).first(c.length);
            const std::size_t n = hmac_sha256::compute(c.key, c.data, out, kind, GetParam());
            EXPECT_EQ(to_hex(out.first(n)), kind == variant::sha224 ? c.sha224 : c.sha256)
                << "case " << number;
        }
    }
}

// Keys around the block size (64 bytes: used as is; 65: hashed first), a
// message fed in pieces, and reuse of the key after final and reset().
TEST_P(HmacPath, MatchesMbedTlsForKeysAroundTheBlockSize) {
    const bytes message = test::pattern(200, 3);
    const auto* md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    // 63, 64 and 65 sit on both sides of the 64-byte block; 0 checks that an empty key is
    // accepted.
    for (const std::size_t key_len : {0u, 1u, 32u, 63u, 64u, 65u, 131u}) {
        const bytes key = test::pattern(key_len, static_cast<std::uint32_t>(key_len) + 11);
        std::array<std::uint8_t, 32> expected{}, streamed{}, again{};
        mbedtls_md_hmac(md, key.data(), key.size(), message.data(), message.size(), expected.data());

        hmac_sha256 mac(key, variant::sha256, GetParam());
        // Pieces of 1, 100 and 99 bytes put the splits at offsets 1 and 101, neither a block
        // multiple.
        mac.update(std::span(message).first(1));
        mac.update(std::span(message).subspan(1, 100));
        mac.update(std::span(message).subspan(101));
        ASSERT_EQ(mac.final(streamed), 32u);
        EXPECT_EQ(to_hex(streamed), to_hex(expected)) << "key length " << key_len;

        mac.update(test::pattern(10));  // abandoned message
        // reset() must discard the abandoned ten bytes and restore the keyed start state;
        // otherwise the second MAC would differ from the reference.
        mac.reset();
        mac.update(message);
        mac.final(again);
        EXPECT_EQ(to_hex(again), to_hex(expected)) << "key length " << key_len;
    }
}

INSTANTIATE_TEST_SUITE_P(Engines, HmacPath, ::testing::Values(sha256_path::portable, sha256_path::sha_ni),
                         [](const auto& param_info) {
                             return param_info.param == sha256_path::portable ? "portable" : "sha_ni";
                         });

// The SHA-512 family's paths; the AVX2 path is skipped when sha512_path_available reports it
// missing.
class Hmac512Path : public ::testing::TestWithParam<sha512_path> {
protected:
    void SetUp() override {
        if (!sha512_path_available(GetParam())) GTEST_SKIP() << "no AVX2 and BMI2 on this processor";
    }
};

TEST_P(Hmac512Path, Rfc4231) {
    int number = 0;
    for (const auto& c : rfc4231_cases()) {
        ++number;
        // SHA-384 and SHA-512 are checked against the same case rows as the 256-bit family.
        for (const v512 kind : {v512::sha384, v512::sha512}) {
            std::array<std::uint8_t, 64> mac{};
            const std::size_t full = kind == v512::sha384 ? 48 : 64;
            // The buffer is 16 bytes for the truncated case and otherwise the full size, 48 for
            // SHA-384 or 64 for SHA-512, so n must match that size for the comparison to pass.
            const auto out = std::span(mac).first(c.length == 16 ? 16 : full);
            const std::size_t n = hmac_sha512::compute(c.key, c.data, out, kind, GetParam());
            EXPECT_EQ(to_hex(out.first(n)), kind == v512::sha384 ? c.sha384 : c.sha512) << "case " << number;
        }
    }
}

// Keys around the 128-byte block, a message in pieces, the key reused.
TEST_P(Hmac512Path, MatchesMbedTlsForKeysAroundTheBlockSize) {
    // A 700-byte message cut at offsets 1 and 301; neither is a multiple of 128, so partial blocks
    // are carried between update calls.
    const bytes message = test::pattern(700, 5);
    for (const v512 kind : {v512::sha384, v512::sha512}) {
        // The reference digest type follows the variant, so each of SHA-384 and SHA-512 is
        // compared with mbed TLS's matching HMAC.
        const auto* md = mbedtls_md_info_from_type(kind == v512::sha384 ? MBEDTLS_MD_SHA384 : MBEDTLS_MD_SHA512);
        // 127, 128 and 129 straddle the 128-byte block; 300 is more than two blocks, so that key
        // is hashed first.
        for (const std::size_t key_len : {0u, 1u, 64u, 127u, 128u, 129u, 300u}) {
            const bytes key = test::pattern(key_len, static_cast<std::uint32_t>(key_len) + 17);
            std::array<std::uint8_t, 64> expected{}, streamed{}, again{};
            // For SHA-384 only the first 48 bytes of each 64-byte array are written; the rest stay
            // zero in all three arrays, so comparing whole arrays still works.
            mbedtls_md_hmac(md, key.data(), key.size(), message.data(), message.size(), expected.data());

            hmac_sha512 mac(key, kind, GetParam());
            mac.update(std::span(message).first(1));
            mac.update(std::span(message).subspan(1, 300));
            mac.update(std::span(message).subspan(301));
            // final must report mac_size(), which is 48 for SHA-384 and 64 for SHA-512.
            ASSERT_EQ(mac.final(streamed), mac.mac_size());
            EXPECT_EQ(to_hex(streamed), to_hex(expected)) << "key length " << key_len;

            mac.update(test::pattern(10));  // abandoned message
            // After reset() the object must start again from the keyed state, so feeding the whole
            // message reproduces the reference.
            mac.reset();
            mac.update(message);
            mac.final(again);
            EXPECT_EQ(to_hex(again), to_hex(expected)) << "key length " << key_len;
        }
    }
}

// Each Hmac512Path test runs once per path, named portable or avx2.
INSTANTIATE_TEST_SUITE_P(Engines, Hmac512Path, ::testing::Values(sha512_path::portable, sha512_path::avx2),
                         [](const auto& param_info) {
                             return param_info.param == sha512_path::portable ? "portable" : "avx2";
                         });

}  // namespace
}  // namespace vt::engines
