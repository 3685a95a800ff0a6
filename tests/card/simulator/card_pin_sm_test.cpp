// Secure messaging, device authentication, format and the PIN commands, driven with raw APDUs.
#include <gtest/gtest.h>

#include "host.h"
#include "simulator/crypto/block_cipher.h"

namespace vtsim::testing {
namespace {

// The serial is the one the format data writes too. sm_expected 1 gives the secure card that
// refuses plain PIN and format commands; 0 gives a card where the FormatDevice phrase alone
// decides.
std::shared_ptr<token> blank(std::uint32_t sm_expected = 1) {
  return token::create({.serial = "SIM0000000000001", .sm_expected = sm_expected});
}

// A reply too short for byte 1 yields 0xEE, so it cannot pass for the 0 of "none verified".
std::uint8_t item_0108_byte1(host& h) {
  const reply r = h.cmd(0x00, 0xCA, 0x01, 0x08, {}, 0);
  EXPECT_EQ(r.sw, 0x9000);
  return r.data.size() > 1 ? r.data[1] : 0xEE;
}

// Exchanges written out byte for byte on a blank token (sm_expected 1, 128 KiB).
TEST(card_bytes, LiteralExchangesOnABlankToken) {
  host h(blank());
  // Each raw command skips host encoding and is compared with its full reply. A command cut after
  // INS or lacking Le gets 6700, an unknown INS gets 6D00 and an unknown class gets 6E00.
  const std::pair<const char*, const char*> cases[] = {
      {"00 A4 00 00 02 3F 00 00", "00 4D46 0000000000000000000000000000 3F00 F1 F1 9000"},
      {"00 CA 01 09 00", "00000001 9000"},
      {"00 CA 01 04 00", "00000000 9000"},
      {"00 CA 01 06 00", "9000"},
      {"00 CA 01 08 00", "01 00 0000 00 00 0000 9000"},
      {"00 CA 01 07 00", "6A88"},
      {"00 CA 01 03 00", "00020000 0001FFE0 0800 9000"},
      {"80 32 00 02 00", "6A88"},
      {"80 32 00 03 00", "9000"},
      {"00 84 00 00", "6700"},
      {"00 84 02 00 10", "6A86"},
      {"80 44 40 00 04 0000 01 41 00", "6A82"},
      {"80 35 00 00", "9000"},
      {"80 99 00 00", "6D00"},
      {"B0 35 00 00", "6E00"},
      {"80 35", "6700"},
  };
  for (const auto& [command, expected] : cases) {
    bytes answer = h.card().transmit(from_hex(command));
    EXPECT_EQ(answer, from_hex(expected)) << command;
  }
  const bytes health = h.card().transmit(from_hex("80 05 00 00 08"));
  EXPECT_EQ(bytes(health.begin(), health.begin() + 6), from_hex("7A434F53 00 00"));  // "zCOS", healthy, no PINs
  EXPECT_EQ(bytes(health.end() - 2, health.end()), from_hex("9000"));
}

TEST(card_sm, WrappedCommandWithoutDataCarriesTheHeaderMacUnderZeroKeys) {
  host h(blank());
  // Without data or Le, Lc is 0x10, just the MAC. The MAC therefore covers only the five header
  // bytes.
  const bytes raw = h.wrap(0x84, 0x35, 0x00, 0x00, {}, std::nullopt);
  const auto tag = aes_cmac(bytes(32, 0), bytes{0x84, 0x35, 0x00, 0x00, 0x10});
  bytes expected{0x84, 0x35, 0x00, 0x00, 0x10};
  expected.insert(expected.end(), tag.begin(), tag.end());
  EXPECT_EQ(raw, expected);
  EXPECT_EQ(h.send(raw).sw, 0x9000);
}

TEST(card_sm, RefusesBadMacsPaddingAndPlainPinCommands) {
  host h(blank());
  ASSERT_EQ(h.agree(), 0x9000);
  bytes good = h.wrap(0x84, 0x32, 0x00, 0x01, {}, 0);
  bytes bad_mac = good;
  bad_mac[bad_mac.size() - 2] ^= 0x80;  // last MAC byte (Le follows)
  EXPECT_EQ(h.send(bad_mac).sw, 0x6988);
  // Eight bytes cannot hold a 16-byte MAC, which draws 6987. 24 bytes could hold one, but the MAC
  // does not match, which draws 6988.
  EXPECT_EQ(h.send(encode(0x84, 0x35, 0x00, 0x00, bytes(8, 0), std::nullopt)).sw, 0x6987);
  EXPECT_EQ(h.send(encode(0x84, 0x35, 0x00, 0x00, bytes(24, 0), std::nullopt)).sw, 0x6988);
  // Valid MAC over a ciphertext whose padding is wrong.
  bytes cipher, iv(16, 0);
  cbc_crypt({cipher_family::aes, bytes(h.enc.begin(), h.enc.end())}, true, iv, bytes(16, 0x11), cipher);
  bytes raw = encode(0x84, 0x35, 0x00, 0x00, cipher, std::nullopt);
  // Lc is set to the 16 cipher bytes plus the 16-byte MAC before tagging, since the MAC covers Lc.
  // Decrypted, the last byte 0x11 (17) is not a valid padding length.
  raw[4] = 32;
  const auto tag = aes_cmac(h.mac, raw);
  raw.insert(raw.end(), tag.begin(), tag.end());
  EXPECT_EQ(h.send(raw).sw, 0x6988);
  // PIN-carrying commands must come wrapped; fixed-class commands refuse the secure class.
  EXPECT_EQ(h.cmd(0x80, 0x33, 0x00, 0x02, bytes(24, 0)).sw, 0x6982);
  EXPECT_EQ(h.cmd(0x84, 0x64, 0x00, 0x00, bytes(16, 0), 0).sw, 0x6E00);
  // host::cmd wraps class F4, yet the card still refuses it.
  EXPECT_EQ(h.cmd(0xF4, 0x40, 0x01, 0x00).sw, 0x6E00);
}

// Padding always adds bytes, and a wrapped command switches to extended lengths when it must.
TEST(card_sm, WrappedDataSizesAndTheirEncoding) {
  host h(blank());
  ASSERT_EQ(h.authenticate(1), 0x9000);
  ASSERT_EQ(h.agree(), 0x9000);
  ASSERT_EQ(h.cmd(0x84, 0x42, 0x00, 0x00, create_file_record(0, 0x1234, 300, "f", 0xFF, 0xFF)).sw, 0x9000);
  struct size_case {
    std::size_t payload;
    std::size_t lc;
    bool extended;
  };
  // Data is 5 bytes plus the payload. 16 bytes pad to 32, plus the MAC gives Lc 0x30. 250 bytes
  // pad to 256, giving Lc 272, which is extended. 305 bytes pad to 320, giving Lc 336.
  for (const auto& c : {size_case{16 - 5, 0x30, false}, size_case{250 - 5, 272, true}, size_case{300, 336, true}}) {
    bytes data{0x00};
    append(data, name_io(0, "f"));
    data.resize(data.size() + c.payload, 0x5A);
    const bytes raw = h.wrap(0x84, 0x45, 0x40, 0x00, data, std::nullopt);
    EXPECT_EQ(raw.size(), (c.extended ? 7 : 5) + c.lc) << c.payload;
    EXPECT_EQ(h.send(raw).sw, 0x9000) << c.payload;
  }
  EXPECT_EQ(h.cmd(0x04, 0xCA, 0x01, 0x07, {}, 0).sw, 0x6A88);  // unknown data item, wrapped or not
}

TEST(card_sm, WrappedResponsesUseTheKeysOfTheirCommand) {
  host h(blank());
  ASSERT_EQ(h.agree(), 0x9000);
  const reply health = h.cmd(0x84, 0x05, 0x00, 0x00, {}, 8);  // 8 bytes come back as 32 + MAC
  EXPECT_EQ(health.sw, 0x9000);
  EXPECT_EQ(health.data.size(), 8u);
  // A renewed agreement runs under the old keys and answers under them.
  ASSERT_EQ(h.agree(), 0x9000);
  // This command is wrapped under the keys of the second agreement. Bytes 96 to 111 hold blank()'s
  // serial.
  const reply info = h.cmd(0x04, 0xCA, 0x01, 0x01, {}, 0);
  EXPECT_EQ(info.sw, 0x9000);
  EXPECT_EQ(std::string(info.data.begin() + 96, info.data.begin() + 112), "SIM0000000000001");
}

TEST(card_format, FormatSequenceBuildsALayoutTheModuleCanUse) {
  host h(blank());
  h.format();
  EXPECT_EQ(h.select_path({0x3F, 0x00, 0x20, 0x00, 0x40, 0x00}), 0x9000);
  const reply fids = h.cmd(0x00, 0xCA, 0x01, 0x06, {}, 0);
  // 40 01 is the FID host::format gave cmapfile in the selected 4000 directory.
  EXPECT_EQ(fids.data, (bytes{0x40, 0x01}));
  const reply info = h.cmd(0x00, 0xCA, 0x01, 0x01, {}, 0);
  EXPECT_EQ(std::string(info.data.begin() + 64, info.data.begin() + 79), "Korvex Vantoria");
  // The SO verified during the format counts as logged in until ClearSecureState.
  EXPECT_NE(item_0108_byte1(h), 0);
  EXPECT_EQ(h.cmd(0x84, 0x35, 0x00, 0x00).sw, 0x9000);
  EXPECT_EQ(item_0108_byte1(h), 0);
}

TEST(card_format, FormatDeviceNeedsThePhraseAndOnSecureCardsAuthentication) {
  host h(blank());
  bytes data(275, 0);
  // Secure card: plain FormatDevice and wrapped without ExternalAuth are both refused.
  EXPECT_EQ(h.cmd(0x80, 0x02, 0x00, 0x00, data).sw, 0x6982);
  ASSERT_EQ(h.agree(), 0x9000);
  const bytes raw = h.wrap(0x84, 0x02, 0x00, 0x00, data, std::nullopt);
  EXPECT_EQ(raw.size(), 7u + 304u);  // 288 bytes of ciphertext and the MAC, extended Lc 01 30
  EXPECT_EQ(bytes(raw.begin() + 4, raw.begin() + 7), (bytes{0x00, 0x01, 0x30}));
  EXPECT_EQ(h.send(raw).sw, 0x6982);
  // Card without secure messaging: the phrase alone decides.
  host open(blank(0));
  EXPECT_EQ(open.cmd(0x80, 0x02, 0x00, 0x00, data).sw, 0x6982);
  const std::string phrase = "zCOS_FMT_ENABLE_2";
  std::copy(phrase.begin(), phrase.end(), data.begin());
  EXPECT_EQ(open.cmd(0x80, 0x02, 0x00, 0x00, data).sw, 0x6982);
  data[16] = '1';
  // This sets the algorithm word of the three 37-byte key records at 164, 201 and 238, as host's
  // format data does. Their key text stays zero.
  for (std::size_t r = 0; r < 3; ++r) {
    data[164 + 37 * r] = 0x40, data[165 + 37 * r] = 0x00, data[166 + 37 * r] = 0x20, data[167 + 37 * r] = 0x20;
  }
  EXPECT_EQ(open.cmd(0x80, 0x02, 0x00, 0x00, data).sw, 0x9000);
}

TEST(card_auth, DeviceKeyAuthenticationCountsFailuresAndCanBeReset) {
  host h(blank());
  // The failure after the key change also gives 63CE, so the successes in between reset the count.
  EXPECT_EQ(h.authenticate(1, "00000000000000000000000000000000"), 0x63CE);
  EXPECT_EQ(h.authenticate(1), 0x9000);
  EXPECT_EQ(h.cmd(0x00, 0x82, 0x00, 0x01, bytes(32, 0)).sw, 0x6985);  // no fresh challenge
  EXPECT_EQ(h.authenticate(5), 0x6A88);
  // ChangePIN P2 01 after a 32-byte challenge installs a new key 1.
  ASSERT_EQ(h.agree(), 0x9000);
  // This is a cryptogram under the current key 1. The 32 characters after it become the new key.
  bytes data = h.device_cryptogram(kDeviceKey);
  append(data, text_bytes("ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"));
  ASSERT_EQ(h.cmd(0x84, 0x33, 0x00, 0x01, data).sw, 0x9000);
  EXPECT_EQ(h.authenticate(1), 0x63CE);
  EXPECT_EQ(h.authenticate(1, "ABCDEFGHIJKLMNOPQRSTUVWXYZ012345"), 0x9000);
  EXPECT_EQ(h.authenticate(3), 0x9000);  // key 3 keeps its value
}

class card_pins : public ::testing::Test {
 protected:
  void SetUp() override {
    // After format, ClearSecureState drops the verified SO, so each test starts with no PIN
    // verified.
    h.format(/*user_must_change=*/0);
    ASSERT_EQ(h.cmd(0x84, 0x35, 0x00, 0x00).sw, 0x9000);
  }
  bytes pin_info(std::uint8_t pin) {
    // Byte 5 of the record is the tries left and byte 10 the must-change flag.
    const reply r = h.cmd(0x80, 0x32, 0x00, pin, {}, 0);
    EXPECT_EQ(r.sw, 0x9000);
    EXPECT_EQ(r.data.size(), 11u);
    return r.data;
  }
  host h{blank()};
};

TEST_F(card_pins, WrongPinsCountDownBlockAndSuccessResets) {
  EXPECT_EQ(h.verify(2, "wrongpin"), 0x63C9);
  EXPECT_EQ(h.verify(2, "wrongpin"), 0x63C8);
  EXPECT_EQ(pin_info(2)[5], 8);
  EXPECT_EQ(h.verify(2, kUserPin), 0x9000);
  EXPECT_EQ(pin_info(2)[5], 10);
  // From 10 tries, nine failures answer 63C9 down to 63C1. The tenth answers 63C0 and blocks the
  // PIN, so even the right PIN then gets 6983.
  for (unsigned left = 9; left > 0; --left) EXPECT_EQ(h.verify(2, "wrongpin"), 0x63C0 | left);
  EXPECT_EQ(item_0108_byte1(h), 0);  // a failure drops the PIN's verified state
  EXPECT_EQ(h.verify(2, "wrongpin"), 0x63C0);
  EXPECT_EQ(h.verify(2, kUserPin), 0x6983);
  EXPECT_EQ(pin_info(2)[5], 0);
  // The officer unblocks with his proof and a new user PIN (mode 0).
  ASSERT_EQ(h.agree(), 0x9000);
  bytes data = h.pin_proof(kSoPin);
  append(data, text_bytes("newuser1"));
  ASSERT_EQ(h.cmd(0x84, 0x34, 0x00, 0x02, data).sw, 0x9000);
  EXPECT_EQ(h.verify(2, "newuser1"), 0x9000);
}

TEST_F(card_pins, MustChangeIsReportedUntilTheChange) {
  host fresh(blank());
  fresh.format(/*user_must_change=*/1);
  const reply info = fresh.cmd(0x80, 0x32, 0x00, 0x02, {}, 0);
  EXPECT_EQ(info.data[10], 1);
  EXPECT_EQ(fresh.verify(2, kUserPin), 0x64CA);  // verified, but must be changed
  EXPECT_NE(item_0108_byte1(fresh), 0);
  ASSERT_EQ(fresh.agree(), 0x9000);
  bytes data = fresh.pin_proof(kUserPin);
  append(data, text_bytes("changed-pin"));
  ASSERT_EQ(fresh.cmd(0x84, 0x33, 0x00, 0x02, data).sw, 0x9000);
  EXPECT_EQ(fresh.cmd(0x80, 0x32, 0x00, 0x02, {}, 0).data[10], 0);
  EXPECT_EQ(fresh.verify(2, "changed-pin"), 0x9000);
}

TEST_F(card_pins, PinListAndEmptySlots) {
  // Each record starts with its slot number in four bytes, so byte 3 of the tenth record is 10.
  const reply all = h.cmd(0x80, 0x32, 0x00, 0x03, {}, 0);
  ASSERT_EQ(all.sw, 0x9000);
  ASSERT_EQ(all.data.size(), 10u * 11u);
  EXPECT_EQ(bytes(all.data.begin(), all.data.begin() + 4), (bytes{0, 0, 0, 1}));
  EXPECT_EQ(all.data[11 * 9 + 3], 10);
  EXPECT_EQ(all.data[11 * 9 + 4] & 4, 4);  // slot 10 has no value
  EXPECT_EQ(h.cmd(0x80, 0x32, 0x01, 0x03, {}, 0).data.size(), 2u * 11u);
  // The format installed slot 5 without a value.
  EXPECT_EQ(h.verify(5, "anything"), 0x6984);
  EXPECT_EQ(h.cmd(0x80, 0x32, 0x00, 0x0C, {}, 0).sw, 0x6A88);
}

TEST_F(card_pins, UnloadPinNeedsTheOfficerAndDeviceKey3) {
  ASSERT_EQ(h.agree(), 0x9000);
  // Plain unload is refused with no SO verified and again with only the SO. It is accepted only
  // once device key 3 is also authenticated.
  EXPECT_EQ(h.cmd(0x84, 0x34, 0x02, 0x02, text_bytes("initpin1")).sw, 0x6982);
  ASSERT_EQ(h.verify(1, kSoPin), 0x9000);
  EXPECT_EQ(h.cmd(0x84, 0x34, 0x02, 0x02, text_bytes("initpin1")).sw, 0x6982);
  ASSERT_EQ(h.authenticate(3), 0x9000);
  EXPECT_EQ(h.cmd(0x84, 0x34, 0x02, 0x02, text_bytes("initpin1")).sw, 0x9000);
  EXPECT_EQ(h.verify(2, "initpin1"), 0x9000);
}

TEST_F(card_pins, ChallengesServeOneProofAndRandomDrawsLeaveThemAlone) {
  const bytes proof = h.pin_proof(kUserPin);
  // The proof's 16-byte challenge was drawn before this draw, and it still verifies afterwards.
  EXPECT_EQ(h.cmd(0x00, 0x84, 0x01, 0x00, {}, 1024).data.size(), 1024u);  // GetRandom, extended Le
  EXPECT_EQ(h.cmd(0x00, 0x20, 0x00, 0x02, proof).sw, 0x9000);
  EXPECT_EQ(h.cmd(0x00, 0x20, 0x00, 0x02, proof).sw, 0x6985);  // used up
  EXPECT_EQ(h.cmd(0x00, 0x84, 0x01, 0x00, {}, 1025).sw, 0x6700);
}

}  // namespace
}  // namespace vtsim::testing
