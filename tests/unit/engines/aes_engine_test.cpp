/*
 * Tests the AES engine on two implementation paths, mbed TLS and the AES instructions, and skips
 * the instruction path on CPUs that lack it. Known-answer vectors check single blocks with 16-,
 * 24- and 32-byte keys, and four-block ECB and CBC messages in both directions. A further test
 * compares the instruction path with mbed TLS over several block counts, with separate and
 * in-place buffers. The failure cases check that bad key lengths are refused and that refused
 * calls leave both the output and the chaining value as they were.
 */
#include <gtest/gtest.h>

#include <array>

#include "pkcs11/mechanisms/engines/aes_engine.h"
#include "tests/unit/engines/engine_test_support.h"

namespace vt::engines {
namespace {

using test::bytes;
using test::hex;
using test::to_hex;
using dir = aes_engine::direction;
using iv_block = std::array<std::uint8_t, aes_engine::block_size>;

// Copies the first 16 bytes of b into an IV block; b must hold at least that many, because copy_n
// reads without checking the length.
iv_block to_iv(const bytes& b) {
    iv_block iv{};
    std::copy_n(b.begin(), iv.size(), iv.begin());
    return iv;
}

// SetUp skips, rather than fails, when aes_path_available reports the path missing, so the suite
// still passes on CPUs without AES instructions.
class AesPath : public ::testing::TestWithParam<aes_path> {
protected:
    void SetUp() override {
        if (!aes_path_available(GetParam())) GTEST_SKIP() << "no AES instructions on this CPU";
    }
};

TEST_P(AesPath, SingleBlockKnownAnswers) {
    const bytes plain = hex("00112233445566778899aabbccddeeff");
    struct vector {
        const char* key;
        const char* cipher;
    };
    // There is one vector per AES key length, 16, 24 and 32 bytes, and all three encrypt the same
    // plaintext; decrypting each result must give that plaintext back.
    for (const vector v : {vector{"000102030405060708090a0b0c0d0e0f", "69c4e0d86a7b0430d8cdb78070b4c55a"},
                           vector{"000102030405060708090a0b0c0d0e0f1011121314151617",
                                  "dda97ca4864cdfe06eaf70a0ec0d7191"},
                           vector{"000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f",
                                  "8ea2b7ca516745bfeafc49904b496089"}}) {
        aes_engine enc, dec;
        ASSERT_TRUE(enc.init(dir::encrypt, hex(v.key), GetParam()));
        ASSERT_TRUE(dec.init(dir::decrypt, hex(v.key), GetParam()));
        // path() must report the requested path, so an engine that quietly ran a different
        // implementation would fail here.
        ASSERT_EQ(enc.path(), GetParam());
        bytes out(16), back(16);
        ASSERT_TRUE(enc.ecb(plain, out));
        EXPECT_EQ(to_hex(out), v.cipher) << v.key;
        ASSERT_TRUE(dec.ecb(out, back));
        EXPECT_EQ(back, plain) << v.key;
    }
}

// Four-block messages with ECB and CBC, each direction, the CBC ones fed
// in two calls so the chaining value is carried over.
TEST_P(AesPath, ModeKnownAnswers) {
    const bytes plain = hex(
        "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e51"
        "30c81c46a35ce411e5fbc1191a0a52eff69f2445df4f9b17ad2b417be66c3710");
    const bytes iv = hex("000102030405060708090a0b0c0d0e0f");
    struct vector {
        bool cbc;
        const char* key;
        const char* cipher;
    };
    // Three CBC vectors, one per key length, plus one ECB vector with the 32-byte key; each cipher
    // string is the whole 64-byte output.
    const vector vectors[] = {
        {true, "2b7e151628aed2a6abf7158809cf4f3c",
         "7649abac8119b246cee98e9b12e9197d5086cb9b507219ee95db113a917678b2"
         "73bed6b8e3c1743b7116e69e222295163ff1caa1681fac09120eca307586e1a7"},
        {true, "8e73b0f7da0e6452c810f32b809079e562f8ead2522c6b7b",
         "4f021db243bc633d7178183a9fa071e8b4d9ada9ad7dedf4e5e738763f69145a"
         "571b242012fb7ae07fa9baac3df102e008b0e27988598881d920a9e64f5615cd"},
        {true, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f58c4c04d6e5f1ba779eabfb5f7bfbd69cfc4e967edb808d679f777bc6702c7d"
         "39f23369a9d9bacfa530e26304231461b2eb05e2c39be9fcda6c19078c6a9d1b"},
        {false, "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4",
         "f3eed1bdb5d2a03c064b5a7e3db181f8591ccb10d410ed26dc5ba74a31362870"
         "b6ed21b99ca6f4f9f153e7b1beafed1d23304b7a39f9f3ff067d8d8f9e24ecc7"},
    };
    for (const auto& v : vectors) {
        const bytes cipher = hex(v.cipher);
        for (const dir d : {dir::encrypt, dir::decrypt}) {
            // Encryption maps plain to cipher and decryption does the reverse, so one vector
            // serves both directions.
            const bytes& in = d == dir::encrypt ? plain : cipher;
            const bytes& expected = d == dir::encrypt ? cipher : plain;
            aes_engine aes;
            ASSERT_TRUE(aes.init(d, hex(v.key), GetParam()));
            bytes out(in.size());
            if (v.cbc) {
                // chain starts as the IV and cbc updates it in place; after the second call it
                // must equal the last ciphertext block, whichever direction ran.
                iv_block chain = to_iv(iv);
                ASSERT_TRUE(aes.cbc(chain, std::span(in).first(16), std::span(out).first(16)));
                // The remaining 48 bytes go in a second call, so a chaining value that was not
                // carried over would corrupt only this part of the output.
                ASSERT_TRUE(aes.cbc(chain, std::span(in).subspan(16), std::span(out).subspan(16)));
                EXPECT_EQ(to_hex(chain), to_hex(std::span(cipher).last(16)));
            } else {
                ASSERT_TRUE(aes.ecb(in, out));
            }
            EXPECT_EQ(to_hex(out), to_hex(expected)) << v.key << (v.cbc ? " cbc" : " ecb");
        }
    }
}

TEST_P(AesPath, RefusesBadKeysAndLengthsWithoutWriting) {
    aes_engine aes;
    // out is filled with 0xee so that any byte a refused call writes shows up in the check at the
    // end.
    bytes out(32, 0xee);
    iv_block iv{};
    EXPECT_FALSE(aes.ecb(bytes(16), out)) << "not set up";
    // Empty keys and key lengths other than 16, 24 or 32 bytes are refused.
    for (const std::size_t key_len : {0u, 15u, 17u, 31u, 33u, 64u})
        EXPECT_FALSE(aes.init(dir::encrypt, bytes(key_len, 1), GetParam())) << key_len;
    EXPECT_FALSE(aes.ecb(bytes(16), out)) << "failed init leaves it unusable";

    ASSERT_TRUE(aes.init(dir::encrypt, bytes(32, 1), GetParam()));
    EXPECT_FALSE(aes.ecb(bytes(15), out));
    EXPECT_FALSE(aes.cbc(iv, bytes(17), out));
    // An output span one byte shorter than a valid 32-byte input is refused too.
    EXPECT_FALSE(aes.cbc(iv, bytes(32), std::span(out).first(31)));
    EXPECT_EQ(out, bytes(32, 0xee));
    EXPECT_EQ(iv, iv_block{});
    // With a set-up engine, an empty input and output counts as success.
    EXPECT_TRUE(aes.cbc(iv, {}, {})) << "no blocks is no work";
}

// Runs each AesPath test once per path; the lambda names the instances mbedtls and aes_ni in the
// test output.
INSTANTIATE_TEST_SUITE_P(Engines, AesPath, ::testing::Values(aes_path::mbedtls, aes_path::aes_ni),
                         [](const auto& param_info) {
                             return param_info.param == aes_path::mbedtls ? "mbedtls" : "aes_ni";
                         });

// The instruction path against mbed TLS: every key size, block counts on
// both sides of the eight-block groups, separate and in-place buffers.
TEST(AesEngine, InstructionPathMatchesMbedTls) {
    if (!aes_path_available(aes_path::aes_ni)) GTEST_SKIP() << "no AES instructions on this CPU";
    for (const std::size_t key_len : {16u, 24u, 32u}) {
        // Keys and inputs come from test::pattern, seeded by length or block count, so each size
        // gets different but repeatable bytes.
        const bytes key = test::pattern(key_len, static_cast<std::uint32_t>(key_len));
        for (const dir d : {dir::encrypt, dir::decrypt}) {
            aes_engine ni, mbed;
            ASSERT_TRUE(ni.init(d, key, aes_path::aes_ni));
            ASSERT_TRUE(mbed.init(d, key, aes_path::mbedtls));
            for (const std::size_t blocks : {1u, 7u, 8u, 9u, 16u, 17u, 23u}) {
                const bytes in = test::pattern(16 * blocks, static_cast<std::uint32_t>(blocks));
                bytes expected(in.size()), out(in.size()), in_place = in;
                ASSERT_TRUE(mbed.ecb(in, expected));
                ASSERT_TRUE(ni.ecb(in, out));
                // The in-place call passes the same buffer as both input and output.
                ASSERT_TRUE(ni.ecb(in_place, in_place));
                EXPECT_EQ(out, expected) << "ecb " << key_len << "/" << blocks;
                EXPECT_EQ(in_place, expected) << "ecb in place " << key_len << "/" << blocks;

                iv_block iv_mbed = to_iv(test::pattern(16, 99)), iv_ni = iv_mbed, iv_in_place = iv_mbed;
                // in_place is reset to the plaintext because the ECB in-place call overwrote it
                // with ciphertext.
                in_place = in;
                ASSERT_TRUE(mbed.cbc(iv_mbed, in, expected));
                ASSERT_TRUE(ni.cbc(iv_ni, in, out));
                ASSERT_TRUE(ni.cbc(iv_in_place, in_place, in_place));
                EXPECT_EQ(out, expected) << "cbc " << key_len << "/" << blocks;
                EXPECT_EQ(in_place, expected) << "cbc in place " << key_len << "/" << blocks;
                // Both instruction-path chaining values must end equal to mbed TLS's, so the
                // carried chain is checked as well as the output.
                EXPECT_EQ(iv_ni, iv_mbed);
                EXPECT_EQ(iv_in_place, iv_mbed);
            }
        }
    }
}

}  // namespace
}  // namespace vt::engines
