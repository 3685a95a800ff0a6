#include <gtest/gtest.h>

#include <array>
#include <numeric>

#include "cardos/card_crypto.h"
#include "cardos/card_result.h"
#include "cardos/secure_messaging.h"
#include "cardos/zcosapi_filemgr.h"
#include "cardos/zcosapi_pinmgr.h"
#include "fake_device.h"

namespace vt::test {
namespace {

// Keys 00..1F (encryption) and 20..3F (MAC).
struct keyed_device : fake_device {
  keyed_device() {
    std::array<std::uint8_t, 32> enc{}, mac{};
    std::iota(enc.begin(), enc.end(), 0);
    std::iota(mac.begin(), mac.end(), 32);
    set_session_keys(enc, mac);
  }
};

bytes encoded(apdu_record& rec) {
  std::array<std::uint8_t, 8192> out{};
  std::size_t len = 0;
  EXPECT_EQ(encode_apdu(rec, out, len), 0);
  return {out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len)};
}

// A response data part for whole blocks `padded` (padding included, as
// given), encrypted and authenticated under the device's keys.
bytes authenticated(const device_base& dev, bytes padded) {
  EXPECT_EQ(aes256_cbc_encrypt(dev.enc_key(), padded), 0);
  std::array<std::uint8_t, 16> mac{};
  EXPECT_EQ(aes256_cmac(dev.mac_key(), padded, mac), 0);
  padded.insert(padded.end(), mac.begin(), mac.end());
  return padded;
}

// What the card sends back for `plain` under the device's keys.
bytes wrapped_response(const device_base& dev, bytes plain, std::uint16_t sw) {
  const std::size_t pad = 16 - plain.size() % 16;
  plain.insert(plain.end(), pad, static_cast<std::uint8_t>(pad));
  bytes out = authenticated(dev, plain);
  out.push_back(static_cast<std::uint8_t>(sw >> 8));
  out.push_back(static_cast<std::uint8_t>(sw));
  return out;
}

TEST(SmWrap, CommandWithoutDataCarriesTheMacOfItsHeader) {
  // ClearSecureState with the flag set, before any agreement (zero keys).
  fake_device dev;
  dev.answer_sw(0x9000);
  EXPECT_EQ(zcosapi_pinmgr(&dev, 1).ClearSecureState(), CARD_OK);
  ASSERT_EQ(dev.sent.size(), 1u);
  EXPECT_EQ(dev.sent[0], hex("84350000 10 427d6b5114c39b7c1dca0f9772f1a60b"));
}

TEST(SmWrap, SixteenDataBytesBecomeFortyEight) {
  keyed_device dev;
  dev.answer_sw(0x9000);
  std::array<std::uint8_t, 16> proof{};
  std::iota(proof.begin(), proof.end(), 0);
  EXPECT_EQ(zcosapi_pinmgr(&dev, 1).VerifyPIN(2, proof), CARD_OK);
  ASSERT_EQ(dev.sent.size(), 1u);
  EXPECT_EQ(dev.sent[0],
            hex("0420000230 5a6e045708fb7196f02e553d02c3a69282877d1bd26cd1815595064df1adbad0"
                "c8e23414254a3f39795ea731a3317dc1"));
}

TEST(SmWrap, TwoHundredFiftyBytesGoExtendedWithMacOverSevenByteHeader) {
  keyed_device dev;
  apdu_record rec("UpdateBinary", 0x23, 0x84, 0x45, 0x40, 0x00);
  bytes data(250);
  std::iota(data.begin(), data.end(), 0);
  rec.set_data(data);
  ASSERT_EQ(sm_wrap(rec, dev.enc_key(), dev.mac_key()), 0);
  EXPECT_EQ(rec.lc, 272u);
  const bytes apdu = encoded(rec);
  ASSERT_EQ(apdu.size(), 7u + 272u);
  EXPECT_EQ(bytes(apdu.begin(), apdu.begin() + 7), hex("84454000 000110"));
  EXPECT_EQ(bytes(apdu.begin() + 7, apdu.begin() + 23), hex("5a6e045708fb7196f02e553d02c3a692"));
  EXPECT_EQ(bytes(apdu.end() - 16, apdu.end()), hex("a43e09c9c5c5852a2a43edb8de783004"));
}

TEST(SmWrap, CaseTwoGainsDataAndKeepsLe) {
  keyed_device dev;
  apdu_record rec("GetData", 0x22, 0x04, 0xCA, 0x01, 0x09);
  rec.le = 0;
  ASSERT_EQ(sm_wrap(rec, dev.enc_key(), dev.mac_key()), 0);
  const bytes apdu = encoded(rec);
  ASSERT_EQ(apdu.size(), 5u + 16u + 1u);
  EXPECT_EQ(apdu[4], 0x10);
  EXPECT_EQ(apdu.back(), 0x00);
}

TEST(SmUnwrap, ChecksLengthMacAndPadding) {
  keyed_device dev;
  const bytes good = wrapped_response(dev, hex("0102030405"), 0x9000);
  bytes body(good.begin(), good.end() - 2);
  EXPECT_EQ(body, hex("02d5b505a47d02be0b4568fe28369c361b7f817aedd143ef2214ad5b8f33c17f"));

  std::size_t plain = 0;
  bytes copy = body;
  ASSERT_EQ(sm_unwrap(copy, dev.enc_key(), dev.mac_key(), plain), 0);
  EXPECT_EQ(bytes(copy.begin(), copy.begin() + static_cast<std::ptrdiff_t>(plain)), hex("0102030405"));

  bytes short_body(15, 0);
  EXPECT_EQ(sm_unwrap(short_body, dev.enc_key(), dev.mac_key(), plain), SM_TOO_SHORT);

  for (std::size_t bit : {0u, 130u, 255u}) {
    bytes flipped = body;
    flipped[bit / 8] ^= static_cast<std::uint8_t>(1u << (bit % 8));
    EXPECT_EQ(sm_unwrap(flipped, dev.enc_key(), dev.mac_key(), plain), SM_BAD_MAC) << bit;
  }

  // Correctly authenticated blocks whose padding is not 1 to 16 bytes of its
  // own length: the last byte 0 (no padding at all), 17, or a short run.
  for (const bytes& block : {hex("0102030405060708090a0b0c0d0e0f00"), bytes(16, 17),
                             hex("0102030405060708090a0b0c0d030203")}) {
    bytes body_of_block = authenticated(dev, block);
    EXPECT_EQ(sm_unwrap(body_of_block, dev.enc_key(), dev.mac_key(), plain), SM_BAD_PADDING) << to_hex(block);
  }
  // A full block of padding is empty plain data.
  bytes full_pad = authenticated(dev, bytes(16, 16));
  ASSERT_EQ(sm_unwrap(full_pad, dev.enc_key(), dev.mac_key(), plain), 0);
  EXPECT_EQ(plain, 0u);

  // A data part of only the MAC (of nothing) is empty plain data.
  bytes mac_only = hex("61aaa7ba4534fc741bc1395387416c65");
  ASSERT_EQ(sm_unwrap(mac_only, dev.enc_key(), dev.mac_key(), plain), 0);
  EXPECT_EQ(plain, 0u);
}

TEST(SmResponses, WrappedExchangesThroughAManager) {
  keyed_device dev;
  std::array<std::uint8_t, 64> buf{};
  std::size_t len = 0;

  // Good wrapped response: plain data comes out.
  dev.answer(wrapped_response(dev, hex("0102030405"), 0x9000));
  EXPECT_EQ(zcosapi_filemgr(&dev, 1).GetData(0x0109, buf, len), CARD_OK);
  EXPECT_EQ(bytes(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(len)), hex("0102030405"));

  // One bit of the response MAC wrong: 0x8005, nothing copied.
  bytes corrupted = wrapped_response(dev, hex("0102030405"), 0x9000);
  corrupted[corrupted.size() - 3] ^= 0x01;
  dev.answer(corrupted);
  len = 99;
  EXPECT_EQ(zcosapi_filemgr(&dev, 1).GetData(0x0109, buf, len), CARD_SM_FAILURE);
  EXPECT_EQ(len, 99u);

  // 18 bytes: the MAC of nothing and the status word.
  dev.answer(concat(hex("61aaa7ba4534fc741bc1395387416c65"), hex("9000")));
  EXPECT_EQ(zcosapi_filemgr(&dev, 1).GetData(0x0109, buf, len), CARD_OK);
  EXPECT_EQ(len, 0u);

  // An authenticated block whose last byte is 0 carries no padding: refused
  // like a bad MAC, nothing copied.
  dev.answer(concat(authenticated(dev, hex("0102030405060708090a0b0c0d0e0f00")), hex("9000")));
  len = 99;
  EXPECT_EQ(zcosapi_filemgr(&dev, 1).GetData(0x0109, buf, len), CARD_SM_FAILURE);
  EXPECT_EQ(len, 99u);

  // A bare status word is passed up without unwrapping.
  dev.answer_sw(0x6982);
  EXPECT_EQ(zcosapi_filemgr(&dev, 1).GetData(0x0109, buf, len), 0x6982u);
}

TEST(SmWrap, FixedClassCommandsAreWrappedWithoutTheFlag) {
  // ChangePIN never carries a new PIN in the clear, flag or no flag.
  fake_device dev;
  dev.answer_sw(0x9000);
  const bytes proof(16, 0x11);
  const bytes new_pin = {'n', 'e', 'w', 'p', 'i', 'n', '9', '9'};
  EXPECT_EQ(zcosapi_pinmgr(&dev, 0).ChangePIN(2, proof, new_pin), CARD_OK);
  ASSERT_EQ(dev.sent.size(), 1u);
  const bytes& apdu = dev.sent[0];
  EXPECT_EQ(bytes(apdu.begin(), apdu.begin() + 5), hex("84330002 30"));
  EXPECT_EQ(std::search(apdu.begin(), apdu.end(), new_pin.begin(), new_pin.end()), apdu.end());
}

}  // namespace
}  // namespace vt::test
