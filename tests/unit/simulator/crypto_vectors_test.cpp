// Published vectors for what the card relies on: CRC-16/KERMIT, AES-CMAC (SP 800-38B),
// the RFC 3394 key wrap and the SHA-512 concatenation KDF.
#include <gtest/gtest.h>

#include "simulator/crypto/block_cipher.h"
#include "simulator/crypto/concat_kdf.h"
#include "simulator/crypto/crc16_kermit.h"
#include "simulator/crypto/key_wrap.h"
#include "tests/support/known_vectors.h"

namespace {

using vtsim::bytes;
using vtsim::from_hex;

TEST(crc16_kermit, NamesHashToTheirFileIdentifiers) {
  // The empty name gives 0x0000, the CRC's starting value with nothing fed in.
  const std::pair<const char*, std::uint16_t> cases[] = {
      {"abc", 0x58E9}, {"contInfo", 0x32A6}, {"keyObjects", 0xD09A}, {"ObjFileIdx", 0xF87E}, {"cert00", 0x0B80},
      {"", 0x0000},
  };
  for (const auto& [name, fid] : cases) EXPECT_EQ(vtsim::crc16_kermit(std::string_view(name)), fid) << name;
}

TEST(aes_cmac, Sp800_38bExamples) {
  const bytes k128 = from_hex("2b7e151628aed2a6abf7158809cf4f3c");
  const bytes k256 = from_hex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
  const bytes m = from_hex(
      "6bc1bee22e409f96e93d7e117393172aae2d8a571e03ac9c9eb76fac45af8e5130c81c46a35ce411e5fbc1191a0a52ef"
      "f69f2445df4f9b17ad2b417be66c3710");
  // key is held by reference; k128 and k256 are declared before the array and outlive it.
  struct vector {
    const bytes& key;
    std::size_t length;
    const char* tag;
  };
  const vector cases[] = {
      {k128, 0, "bb1d6929e95937287fa37d129b756746"},  {k128, 16, "070a16b46b4d4144f79bdd9dd04a287c"},
      {k128, 64, "51f0bebf7e3b9d92fc49741779363cfe"}, {k256, 0, "028962f61b7bf89efc6b551f4667d983"},
      {k256, 16, "28a7023f452e8f82bd4bf28d8c37c35c"}, {k256, 64, "e1992190549f6ed5696a2c056c315410"},
  };
  for (const auto& c : cases) {
    // Each tag covers the first 0, 16 or 64 bytes of m: an empty message, exactly one block, and
    // four whole blocks.
    const auto tag = vtsim::aes_cmac(c.key, vtsim::byte_view(m).subspan(0, c.length));
    EXPECT_EQ(bytes(tag.begin(), tag.end()), from_hex(c.tag)) << c.key.size() << "-byte key, " << c.length;
  }
}

TEST(key_wrap, Rfc3394VectorsWrapAndUnwrap) {
  // Each vector is checked both ways: wrapping gives the published bytes, and unwrapping them
  // gives the key back.
  for (const auto& c : vt::test::vectors::AES_KEY_WRAP) {
    const bytes kek = from_hex(c.kek), key = from_hex(c.key), wrapped = from_hex(c.wrapped);
    EXPECT_EQ(vtsim::aes_key_wrap(kek, key), wrapped);
    const auto unwrapped = vtsim::aes_key_unwrap(kek, wrapped);
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(*unwrapped, key);
  }
}

TEST(key_wrap, UnwrapRefusesTamperedOrMalformedInput) {
  const bytes kek = from_hex("000102030405060708090A0B0C0D0E0F");
  bytes wrapped = from_hex("1FA68B0A8112B447AEF34BD8FB5A7B829D3E862371D2CFE5");
  // One flipped bit makes the check value fail on unwrap.
  wrapped[10] ^= 0x01;
  EXPECT_FALSE(vtsim::aes_key_unwrap(kek, wrapped));
  EXPECT_FALSE(vtsim::aes_key_unwrap(kek, bytes(16, 0)));  // shorter than two semiblocks plus the check value
  EXPECT_FALSE(vtsim::aes_key_unwrap(kek, bytes(25, 0)));  // not whole semiblocks
  // A 7-byte KEK is not an AES key length, so unwrap must refuse it.
  EXPECT_FALSE(vtsim::aes_key_unwrap(bytes(7, 0), bytes(24, 0)));
}

// SHA-512(00000001 ‖ Z ‖ 64 zero bytes), and the second block for longer outputs.
TEST(concat_kdf, CounterStartsAtOneAndRunsOnForLongerOutputs) {
  // Z holds the 66 bytes 1 to 66; the other info is 64 zero bytes.
  bytes z(66);
  for (std::size_t i = 0; i < z.size(); ++i) z[i] = static_cast<std::uint8_t>(i + 1);
  const bytes other(64, 0);
  EXPECT_EQ(vtsim::concat_kdf_sha512(z, other, 64),
            from_hex(vt::test::vectors::CONCAT_KDF_SHA512_FIRST_BLOCK));
  // 100 bytes take two SHA-512 blocks, with counters 1 and 2; the 36 bytes past 64 are the start
  // of the second block.
  const bytes longer = vtsim::concat_kdf_sha512(z, other, 100);
  ASSERT_EQ(longer.size(), 100u);
  EXPECT_EQ(bytes(longer.begin() + 64, longer.end()),
            from_hex("dc7914b4e5a3ac3b1b752700f1586c184071d44dadf04abd76954c73bf22c9835551731e"));
  // A 16-byte output must be a prefix of the longer one, so the output length does not enter the
  // hash input.
  EXPECT_EQ(vtsim::concat_kdf_sha512(z, other, 16), bytes(longer.begin(), longer.begin() + 16));
}

}  // namespace
