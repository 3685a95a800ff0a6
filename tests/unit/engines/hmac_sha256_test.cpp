/*
 * Tests HMAC with SHA-224 and SHA-256 on the portable path and on the SHA-instruction path, and
 * skips the latter on CPUs without those instructions. The RFC 4231 cases go through the one-shot
 * compute. Streaming use is compared with mbed TLS's HMAC for keys on both sides of the 64-byte
 * block, and the same object is then reused after final and reset.
 */
#include <gtest/gtest.h>
#include <mbedtls/md.h>

#include <array>
#include <string>

#include "pkcs11/mechanisms/engines/hmac_sha256.h"
#include "tests/unit/engines/engine_test_support.h"

namespace vt::engines {
namespace {

using test::bytes;
using test::hex;
using test::from_text;
using test::to_hex;
using variant = hmac_sha256::variant;

// Each case holds the key, the message and both expected MACs as hex strings; each string is only
// as long as the bytes that case publishes.
struct rfc4231_case {
    bytes key;
    bytes data;
    std::size_t length;  // bytes of the MAC the case publishes
    const char* sha224;
    const char* sha256;
};

std::vector<rfc4231_case> rfc4231_cases() {
    // 131 bytes is more than the 64-byte block, so the last two cases force the key to be hashed
    // first.
    const bytes long_key(131, 0xaa);
    return {
        {bytes(20, 0x0b), from_text("Hi There"), 32,
         "896fb1128abbdf196832107cd49df33f47b4b1169912ba4f53684b22",
         "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        {from_text("Jefe"), from_text("what do ya want for nothing?"), 32,
         "a30e01098bc6dbbf45690f3a7e9e6d0f8bbea2a39e6148008fd05e44",
         "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        {bytes(20, 0xaa), bytes(50, 0xdd), 32, "7fb3cb3588c6c1f6ffa9694d7d6ad2649365b0c1f65d69d1ec8333ea",
         "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        {hex("0102030405060708090a0b0c0d0e0f10111213141516171819"), bytes(50, 0xcd), 32,
         "6c11506874013cac6a2abc1bb382627cec6a90d86efc012de7afec5a",
         "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        {bytes(20, 0x0c), from_text("Test With Truncation"), 16, "0e2aea68a90c8d37c988bcdb9fca6fa8",
         "a3b6167473100ee06e0c796c2955552b"},
        {long_key, from_text("Test Using Larger Than Block-Size Key - Hash Key First"), 32,
         "95e9a0db962095adaebe9b2d6f0dbce2d499f112f2d2b7273fa6870e",
         "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        {long_key,
         from_text("This is a test using a larger than block-size key and a larger than block-size data. "
                   "The key needs to be hashed before being used by the HMAC algorithm."),
         32, "3a854166ac5d9f023f54d517d0b39dbd946770db9c2b95c9f6f565d1",
         "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
    };
}

// SetUp skips the instruction path where sha256_path_available says it is missing, so the portable
// run still counts.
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
            // out is sized by the case's length, and only out.first(n) is compared. So compute
            // must return 28 for SHA-224 and 32 for SHA-256 when given 32 bytes, and 16 for the
            // truncated case.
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
    // The lengths straddle the 64-byte block; length 0 checks that an empty key is accepted.
    for (const std::size_t key_len : {0u, 1u, 32u, 63u, 64u, 65u, 131u}) {
        const bytes key = test::pattern(key_len, static_cast<std::uint32_t>(key_len) + 11);
        std::array<std::uint8_t, 32> expected{}, streamed{}, again{};
        // mbed TLS's one-shot HMAC-SHA-256 over the whole message gives the reference value.
        mbedtls_md_hmac(md, key.data(), key.size(), message.data(), message.size(), expected.data());

        hmac_sha256 mac(key, variant::sha256, GetParam());
        // Pieces of 1, 100 and 99 bytes split the 200-byte message at offsets 1 and 101, neither a
        // multiple of 64, so buffering across calls is exercised.
        mac.update(std::span(message).first(1));
        mac.update(std::span(message).subspan(1, 100));
        mac.update(std::span(message).subspan(101));
        ASSERT_EQ(mac.final(streamed), 32u);
        EXPECT_EQ(to_hex(streamed), to_hex(expected)) << "key length " << key_len;

        mac.update(test::pattern(10));  // abandoned message
        // reset() must drop the abandoned bytes and return to the keyed start, so the second MAC
        // over the same message equals the first.
        mac.reset();
        mac.update(message);
        mac.final(again);
        EXPECT_EQ(to_hex(again), to_hex(expected)) << "key length " << key_len;
    }
}

// Each HmacPath test runs once per path, named portable or sha_ni.
INSTANTIATE_TEST_SUITE_P(Engines, HmacPath, ::testing::Values(sha256_path::portable, sha256_path::sha_ni),
                         [](const auto& param_info) {
                             return param_info.param == sha256_path::portable ? "portable" : "sha_ni";
                         });

}  // namespace
}  // namespace vt::engines
