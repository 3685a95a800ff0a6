/*
 * Checks the SHA-224/256 and SHA-384/512 family engines on each code path they offer, against
 * published digests and against mbed TLS hashing the same messages. The path is the test
 * parameter, and SetUp skips any path the running CPU cannot use, so the accelerated instances
 * still pass on machines without the extensions. The streaming tests push data through update in
 * pieces whose sizes cycle through a list, then call final. They reuse one engine across many
 * messages, relying on final to leave it ready for the next. The one-shot digest is also checked
 * for writing no more than the output span it is given.
 */
#include <gtest/gtest.h>
#include <mbedtls/sha256.h>
#include <mbedtls/sha512.h>

#include <array>
#include <string>

#include "pkcs11/mechanisms/engines/sha256_engine.h"
#include "pkcs11/mechanisms/engines/sha512_engine.h"
#include "tests/unit/engines/engine_test_support.h"

namespace vt::engines {
namespace {

using test::bytes;
using test::from_text;
using test::to_hex;
using v256 = sha256_engine::variant;
using v512 = sha512_engine::variant;

// Three bytes plus the 0x80 byte and the length field fit in a single block, for both the 64-byte
// and the 128-byte block.
const std::string one_block = "abc";
// This message is 56 bytes long. With the 0x80 byte and the 8-byte length that makes 65, more than
// one 64-byte block, so SHA-256 pads it to two blocks.
const std::string two_block_256 = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
// This is the 112-byte counterpart for the 128-byte block. 112 + 1 + 16 length bytes exceeds 128,
// so it needs two blocks.
const std::string two_block_512 =
    "abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmnopqrs"
    "mnopqrstnopqrstu";

// Hex-encodes only the n bytes that digest reports writing, so a 28-byte SHA-224 result is not
// padded out with the zeroed tail of the 32-byte buffer.
std::string sha256_hex(v256 kind, sha256_path path, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 32> out{};
    const std::size_t n = sha256_engine::digest(kind, data, out, path);
    return to_hex(std::span(out.data(), n));
}

// Feeds `data` in pieces whose sizes cycle through `sizes`.
template <typename Engine>
void feed(Engine& engine, std::span<const std::uint8_t> data, std::span<const std::size_t> sizes) {
    // at counts the bytes already fed and i picks the next size. Empty data makes no update call
    // at all. sizes must not be empty, since i is taken modulo its size.
    for (std::size_t at = 0, i = 0; at < data.size(); ++i) {
        // The last piece is cut to what remains. For example, 10 bytes with sizes {7, 1, 64} go in
        // as 7, then 1, then 2.
        const std::size_t n = std::min(sizes[i % sizes.size()], data.size() - at);
        engine.update(data.subspan(at, n));
        at += n;
    }
}

// Each TEST_P below runs once per sha256_path value listed in INSTANTIATE_TEST_SUITE_P.
class Sha256Path : public ::testing::TestWithParam<sha256_path> {
protected:
    void SetUp() override {
        // A path that sha256_path_available reports unusable is skipped rather than failed.
        if (!sha256_path_available(GetParam())) GTEST_SKIP() << "no SHA instructions on this CPU";
    }
};

TEST_P(Sha256Path, PublishedExamples) {
    struct example {
        v256 kind;
        std::string message;
        const char* digest;
    };
    // Each row pairs a variant and a message with the expected hex digest. The empty message
    // covers a digest with no data at all.
    const example examples[] = {
        {v256::sha256, one_block, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {v256::sha256, two_block_256, "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {v256::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {v256::sha224, one_block, "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9da7"},
        {v256::sha224, two_block_256, "75388b16512776cc5dba5da1fd890150b0c6455cb4f58b1952522525"},
    };
    // The message is streamed into the failure output so that a failing row can be told apart from
    // the others.
    for (const auto& e : examples)
        EXPECT_EQ(sha256_hex(e.kind, GetParam(), from_text(e.message)), e.digest) << e.message;
}

TEST_P(Sha256Path, MillionAsStreamedInOddPieces) {
    // One million 'a' bytes, the long published SHA-2 example.
    const bytes million(1000000, 'a');
    // The sizes straddle the 64-byte block: one short of it, equal to it and one past it, plus
    // small and large pieces. Buffered partial blocks therefore meet whole-block updates at many
    // alignments.
    const std::size_t sizes[] = {1, 63, 64, 65, 127, 3, 1000, 55, 9};
    struct example {
        v256 kind;
        const char* digest;
    };
    for (const example e : {example{v256::sha256, "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
                            example{v256::sha224, "20794655980c91d8bbb4c1ea97618a4bf03f42581948b2ee4ee7ad67"}}) {
        sha256_engine engine(e.kind, GetParam());
        // Makes sure the engine runs the requested path, so a silent switch to another path would
        // fail here instead of testing the wrong code.
        ASSERT_EQ(engine.path(), GetParam());
        feed(engine, million, sizes);
        std::array<std::uint8_t, 32> out{};
        // final returns the number of bytes it wrote, which must be the variant's digest size: 32
        // for SHA-256, 28 for SHA-224.
        ASSERT_EQ(engine.final(out), engine.digest_size());
        EXPECT_EQ(to_hex(std::span(out.data(), engine.digest_size())), e.digest);
    }
}

// Every length around the padding boundaries, in one piece and in pieces,
// against mbed TLS's independent implementation.
TEST_P(Sha256Path, MatchesMbedTlsAcrossBlockBoundaries) {
    // 300 bytes is four 64-byte blocks plus 44, so the lengths cross each padding boundary (55/56
    // and 63/64 bytes into a block) several times.
    const bytes message = test::pattern(300);
    const std::size_t sizes[] = {7, 1, 64, 33};
    for (const v256 kind : {v256::sha256, v256::sha224}) {
        sha256_engine engine(kind, GetParam());
        // One engine serves all 301 lengths, 0 through 300, and hashes each length twice. Any
        // state that final failed to clear would corrupt the later digests.
        for (std::size_t len = 0; len <= message.size(); ++len) {
            const auto data = std::span(message).first(len);
            std::array<std::uint8_t, 32> expected{}, whole{}, pieces{};
            // A nonzero last argument to mbedtls_sha256_ret selects SHA-224.
            mbedtls_sha256_ret(data.data(), len, expected.data(), kind == v256::sha224);
            engine.update(data);
            engine.final(whole);  // final restarts the engine for the next message
            feed(engine, data, sizes);
            engine.final(pieces);
            // ASSERT stops at the first bad length instead of reporting every length after it.
            ASSERT_EQ(to_hex(whole), to_hex(expected)) << "length " << len;
            ASSERT_EQ(to_hex(pieces), to_hex(expected)) << "length " << len;
        }
    }
}

// The name generator gives readable instance names such as
// Engines/Sha256Path.PublishedExamples/portable.
INSTANTIATE_TEST_SUITE_P(Engines, Sha256Path, ::testing::Values(sha256_path::portable, sha256_path::sha_ni),
                         [](const auto& param_info) {
                             return param_info.param == sha256_path::portable ? "portable" : "sha_ni";
                         });

TEST(Sha256Engine, FinalWritesNoMoreThanTheCallerGives) {
    // Filled with 0xee so that any byte written past the allowed span shows up.
    std::array<std::uint8_t, 40> out;
    out.fill(0xee);
    // Given 27 bytes for the 28-byte SHA-224 digest, digest writes the first 27 digest bytes and
    // returns 27.
    EXPECT_EQ(sha256_engine::digest(v256::sha224, from_text(one_block), std::span(out).first(27)), 27u);
    EXPECT_EQ(to_hex(std::span(out).first(27)), "23097d223405d8228642a477bda255b32aadbce4bda0b3f7e36c9d");
    // out[27] still holding 0xee shows that the 28th digest byte was not written.
    EXPECT_EQ(out[27], 0xee);
    // Given all 40 bytes, digest writes only the 28 digest bytes and leaves out[28] untouched.
    EXPECT_EQ(sha256_engine::digest(v256::sha224, from_text(one_block), out), 28u);
    EXPECT_EQ(out[28], 0xee);
}

// The 64-byte buffer fits the largest variant, SHA-512, and only the n bytes written are
// hex-encoded.
std::string sha512_hex(v512 kind, sha512_path path, std::span<const std::uint8_t> data) {
    std::array<std::uint8_t, 64> out{};
    const std::size_t n = sha512_engine::digest(kind, data, out, path);
    return to_hex(std::span(out.data(), n));
}

class Sha512Path : public ::testing::TestWithParam<sha512_path> {
protected:
    void SetUp() override {
        if (!sha512_path_available(GetParam())) GTEST_SKIP() << "no AVX2 and BMI2 on this processor";
    }
};

TEST_P(Sha512Path, PublishedExamples) {
    struct example {
        v512 kind;
        std::string message;
        const char* digest;
    };
    // Covers all four variants that share the 128-byte block, with the empty message for SHA-384
    // and SHA-512.
    const example examples[] = {
        {v512::sha512_224, one_block, "4634270f707b6a54daae7530460842e20e37ed265ceee9a43e8924aa"},
        {v512::sha512_224, two_block_512, "23fec5bb94d60b23308192640b0c453335d664734fe40e7268674af9"},
        {v512::sha512_256, one_block, "53048e2681941ef99b2e29b76b4c7dabe4c2d0c634fc6d46e0e2f13107e7af23"},
        {v512::sha512_256, two_block_512, "3928e184fb8690f840da3988121d31be65cb9d3ef83ee6146feac861e19b563a"},
        {v512::sha384, one_block,
         "cb00753f45a35e8bb5a03d699ac65007272c32ab0eded1631a8b605a43ff5bed8086072ba1e7cc2358baeca134c825a7"},
        {v512::sha384, two_block_512,
         "09330c33f71147e83d192fc782cd1b4753111b173b3b05d22fa08086e3b0f712fcc7c71a557e2db966c3e9fa91746039"},
        {v512::sha384, "",
         "38b060a751ac96384cd9327eb1b1e36a21fdb71114be07434c0cc7bf63f6e1da274edebfe76f65fbd51ad2f14898b95b"},
        {v512::sha512, one_block,
         "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd"
         "454d4423643ce80e2a9ac94fa54ca49f"},
        {v512::sha512, two_block_512,
         "8e959b75dae313da8cf4f72814fc143f8f7779c6eb9f7fa17299aeadb6889018501d289e4900f7e4331b99dec4b5433a"
         "c7d329eeb6dd26545e96e55b874be909"},
        {v512::sha512, "",
         "cf83e1357eefb8bdf1542850d66d8007d620e4050b5715dc83f4a921d36ce9ce47d0d13c5d85f2b0ff8318d2877eec2f"
         "63b931bd47417a81a538327af927da3e"},
    };
    for (const auto& e : examples)
        EXPECT_EQ(sha512_hex(e.kind, GetParam(), from_text(e.message)), e.digest) << e.message;
}

TEST_P(Sha512Path, MillionAsStreamedInOddPieces) {
    const bytes million(1000000, 'a');
    // These sizes straddle the 128-byte block, one under it, at it and over it. The 4096-byte
    // piece covers many blocks in a single update.
    const std::size_t sizes[] = {1, 127, 128, 129, 255, 5, 1000, 4096};
    struct example {
        v512 kind;
        const char* digest;
    };
    for (const example e :
         {example{v512::sha512_224, "37ab331d76f0d36de422bd0edeb22a28accd487b7a8453ae965dd287"},
          example{v512::sha512_256, "9a59a052930187a97038cae692f30708aa6491923ef5194394dc68d56c74fb21"},
          example{v512::sha384, "9d0e1809716474cb086e834e310a4a1ced149e9c00f248527972cec5704c2a5b07b8b3dc38ecc4eb"
                                "ae97ddd87f3d8985"},
          example{v512::sha512, "e718483d0ce769644e2e42c7bc15b4638e1f98b13b2044285632a803afa973ebde0ff244877ea60a"
                                "4cb0432ce577c31beb009c5c2c49aa2e4eadb217ad8cc09b"}}) {
        sha512_engine engine(e.kind, GetParam());
        ASSERT_EQ(engine.path(), GetParam());
        feed(engine, million, sizes);
        std::array<std::uint8_t, 64> out{};
        ASSERT_EQ(engine.final(out), engine.digest_size());
        EXPECT_EQ(to_hex(std::span(out.data(), engine.digest_size())), e.digest);
    }
}

// SHA-512/t shares padding and compression with SHA-384/512, which mbed TLS
// checks at every length around the 112- and 128-byte boundaries.
TEST_P(Sha512Path, MatchesMbedTlsAcrossBlockBoundaries) {
    // 400 bytes is three 128-byte blocks plus 16, so the lengths cross the 111/112 and 127/128
    // boundaries in each block.
    const bytes message = test::pattern(400, 7);
    const std::size_t sizes[] = {13, 128, 1, 100};
    // Only these two variants are compared, because mbedtls_sha512_ret's flag selects between
    // SHA-512 and SHA-384 only.
    for (const v512 kind : {v512::sha512, v512::sha384}) {
        sha512_engine engine(kind, GetParam());
        for (std::size_t len = 0; len <= message.size(); ++len) {
            const auto data = std::span(message).first(len);
            std::array<std::uint8_t, 64> expected{}, whole{}, pieces{};
            // A nonzero last argument selects SHA-384.
            mbedtls_sha512_ret(data.data(), len, expected.data(), kind == v512::sha384);
            engine.update(data);
            engine.final(whole);
            feed(engine, data, sizes);
            engine.final(pieces);
            ASSERT_EQ(to_hex(whole), to_hex(expected)) << "length " << len;
            ASSERT_EQ(to_hex(pieces), to_hex(expected)) << "length " << len;
        }
    }
}

// Random lengths up to a few dozen blocks, from random offsets (the blocks
// are read unaligned), fed in random pieces: odd and even block counts reach
// the paired block function in every split.
TEST_P(Sha512Path, MatchesMbedTlsOnRandomLengths) {
    const bytes message = test::pattern(6000, 11);
    // Four draw bytes per iteration: one for the offset, two for the length and one for the piece
    // size.
    const bytes draws = test::pattern(4 * 300, 23);
    sha512_engine engine(v512::sha512, GetParam());
    for (std::size_t i = 0; i < 300; ++i) {
        // An offset of 0 to 15 starts the data at misaligned addresses.
        const std::size_t offset = draws[4 * i] % 16;
        // Two draw bytes form a 16-bit number, reduced below the bytes left after the offset, so
        // offset + len stays inside the 6000-byte message. For example, draws 0x12 and 0x34 give
        // 4660.
        const std::size_t len = (draws[4 * i + 1] << 8 | draws[4 * i + 2]) % (message.size() - offset);
        // Piece sizes run from 1 to 1786 (1 + 255 * 7) in steps of 7. They are never zero, so feed
        // always advances.
        const std::size_t piece = 1 + draws[4 * i + 3] * 7;
        const auto data = std::span(message).subspan(offset, len);
        std::array<std::uint8_t, 64> expected{}, got{};
        mbedtls_sha512_ret(data.data(), len, expected.data(), 0);
        // A fixed 128 between the random sizes sends whole blocks into update at shifting
        // alignments.
        const std::size_t sizes[] = {piece, 128, piece * 3 + 1};
        feed(engine, data, sizes);
        engine.final(got);
        ASSERT_EQ(to_hex(got), to_hex(expected)) << "length " << len << " offset " << offset << " piece " << piece;
    }
}

// The generator names the instances portable and avx2.
INSTANTIATE_TEST_SUITE_P(Engines, Sha512Path, ::testing::Values(sha512_path::portable, sha512_path::avx2),
                         [](const auto& param_info) {
                             return param_info.param == sha512_path::portable ? "portable" : "avx2";
                         });

}  // namespace
}  // namespace vt::engines
