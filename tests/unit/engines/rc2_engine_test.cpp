/*
 * Tests the RC2 block engine with known-answer vectors, with keys from one byte up to 128 bytes
 * and effective key bits from 40 to 1024. Each vector is encrypted and then decrypted back.
 * Further tests check that 0 and values above 1024 act as 1024 effective bits, that key bytes past
 * the first 128 are ignored and that an empty key is refused.
 */
#include <gtest/gtest.h>

#include <array>

#include "pkcs11/mechanisms/engines/rc2_engine.h"
#include "tests/unit/engines/engine_test_support.h"

namespace vt::engines {
namespace {

using test::bytes;
using test::hex;
using test::to_hex;
using block = std::array<std::uint8_t, rc2_engine::block_size>;

// Copies the first block_size bytes of b; b must hold at least that many, because copy_n does not
// check the length.
block to_block(const bytes& b) {
    block out{};
    std::copy_n(b.begin(), out.size(), out.begin());
    return out;
}

// On init failure it returns a marker string, so the caller's comparison fails with a readable
// message instead of encrypting with an engine that was never set up.
std::string encrypt_hex(const bytes& key, unsigned long bits, const bytes& plain) {
    rc2_engine rc2;
    if (!rc2.init(key, bits)) return "init failed";
    block out{};
    rc2.encrypt_block(to_block(plain), out);
    return to_hex(out);
}

// 128 key bytes, all different.
bytes full_key() {
    bytes k(128);
    // 37 is odd, so i*37+11 modulo 256 never repeats for i below 256. For example, i=0 gives 11
    // and i=7 gives 270, which wraps to 14.
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(i * 37 + 11);
    return k;
}

TEST(Rc2Engine, KnownAnswersBothWays) {
    struct vector {
        bytes key;
        unsigned long bits;
        const char* plain;
        const char* cipher;
    };
    const bytes rfc_key16 = hex("88bca90e90875a7f0f79c384627bafb2");
    const vector vectors[] = {
        // RFC 2268
        {hex("0000000000000000"), 63, "0000000000000000", "ebb773f993278eff"},
        {hex("ffffffffffffffff"), 64, "ffffffffffffffff", "278b27e42e2f0d49"},
        {hex("3000000000000000"), 64, "1000000000000001", "30649edf9be7d2c2"},
        {hex("88"), 64, "0000000000000000", "61a8a244adacccf0"},
        {hex("88bca90e90875a"), 64, "0000000000000000", "6ccf4308974c267f"},
        {rfc_key16, 64, "0000000000000000", "1a807d272bbe5db1"},
        {rfc_key16, 128, "0000000000000000", "2269552ab0f85ca6"},
        {hex("88bca90e90875a7f0f79c384627bafb216f80a6f85920584c42fceb0be255daf1e"), 129,
         "0000000000000000", "5b78d3a43dfff1f1"},
        // 40 and 1024 effective bits, as OpenSSL's RC2 computes them
        {hex("88bca90e90"), 40, "0000000000000000", "116a3d8017ae1fd8"},
        {rfc_key16, 40, "0123456789abcdef", "e409f253483fa094"},
        {rfc_key16, 1024, "0123456789abcdef", "164e87b548461a11"},
        {full_key(), 1024, "0123456789abcdef", "0abf046b0be981a4"},
    };
    for (const auto& v : vectors) {
        rc2_engine rc2;
        ASSERT_TRUE(rc2.init(v.key, v.bits));
        block out{}, back{};
        rc2.encrypt_block(to_block(hex(v.plain)), out);
        EXPECT_EQ(to_hex(out), v.cipher) << to_hex(v.key) << " / " << v.bits;
        // Decrypting the ciphertext with the same engine must return the original plaintext, so
        // each vector checks both directions.
        rc2.decrypt_block(out, back);
        EXPECT_EQ(to_hex(back), v.plain) << to_hex(v.key) << " / " << v.bits;
    }
}

TEST(Rc2Engine, EffectiveBitsOutOfRangeMean1024) {
    const bytes key = hex("88bca90e90875a7f0f79c384627bafb2");
    const bytes plain = hex("0123456789abcdef");
    // static_cast<unsigned long>(-1L) is the largest unsigned long. It, 0, 1025 and 2000 must all
    // give the ciphertext that the vector table expects for an explicit 1024.
    for (const unsigned long bits : {0ul, 1025ul, 2000ul, static_cast<unsigned long>(-1L)})
        EXPECT_EQ(encrypt_hex(key, bits, plain), "164e87b548461a11") << bits;
}

TEST(Rc2Engine, KeyBytesBeyond128AreIgnoredAndEmptyKeyIsRefused) {
    bytes longer = full_key();
    // Padding the 128-byte key out to 256 bytes with 0x5a must leave the ciphertext unchanged, so
    // only the first 128 bytes count.
    longer.resize(256, 0x5a);
    EXPECT_EQ(encrypt_hex(longer, 1024, hex("0123456789abcdef")), "0abf046b0be981a4");

    rc2_engine rc2;
    // init refuses an empty key, whatever the effective bits.
    EXPECT_FALSE(rc2.init({}, 64));
}

}  // namespace
}  // namespace vt::engines
