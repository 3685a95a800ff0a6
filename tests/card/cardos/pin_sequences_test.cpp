// The PIN and authentication sequences against the simulated token.
#include <gtest/gtest.h>

#include "card_fixture.h"

namespace vt::test {
namespace {

// Every test starts on a freshly formatted token with SO PIN 1 and user PIN 2; tracing is turned
// on only after the formatting.
class PinSequences : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(format_token());
    token->set_tracing(true);
  }
  // Instruction bytes of the commands sent since the trace was cleared.
  std::vector<std::uint8_t> instructions() const {
    std::vector<std::uint8_t> out;
    // Byte 1 of a command APDU is its instruction byte.
    for (const auto& c : sent()) out.push_back(c[1]);
    return out;
  }
};

TEST_F(PinSequences, WrongPinsCountDownToBlocked) {
  // 99 is a value no answer yields, so the checks below show that each call writes tries.
  std::uint32_t tries = 99;
  bool must_change = true;
  ASSERT_EQ(pin_info(dev, 2, tries, must_change), CARD_OK);
  EXPECT_EQ(tries, USER_TRIES);

  // Each wrong verification lowers the count by one and the status word's last nibble reports it:
  // 3 tries leave 0x63C2, then 0x63C1.
  EXPECT_EQ(verify_pin(dev, 2, "wrong-pin-0000", tries), 0x63C2u);
  EXPECT_EQ(tries, 2u);
  EXPECT_EQ(verify_pin(dev, 2, "wrong-pin-0000", tries), 0x63C1u);
  EXPECT_EQ(tries, 1u);
  verify_pin(dev, 2, "wrong-pin-0000", tries);
  EXPECT_EQ(tries, 0u);
  tries = 99;
  // Once blocked, even the right PIN is refused and the count stays 0.
  EXPECT_EQ(verify_pin(dev, 2, USER_PIN, tries), SW_AUTH_BLOCKED);
  EXPECT_EQ(tries, 0u);
  ASSERT_EQ(pin_info(dev, 2, tries, must_change), CARD_OK);
  EXPECT_EQ(tries, 0u);

  // The officer unblocks it with a new user PIN.
  ASSERT_EQ(unblock_pin(dev, SO_PIN, "fresh-user-pin", tries), CARD_OK);
  EXPECT_EQ(verify_pin(dev, 2, "fresh-user-pin", tries), CARD_OK);
  ASSERT_EQ(pin_info(dev, 2, tries, must_change), CARD_OK);
  // Unblocking restores the full count of USER_TRIES, 3.
  EXPECT_EQ(tries, USER_TRIES);
}

TEST_F(PinSequences, PinThatMustChangeReportsItsTries) {
  // Installed as one the user must change (the card's reading of byte 42).
  ASSERT_EQ(zcosapi_pinmgr(dev).InstalPin({.pin = 4, .algorithm = 0x40002000, .pin_type = 0x82, .retry_limit = 5,
                                           .value = "slot-four-pin", .access1 = 0xFF, .access2 = 0xFF,
                                           .extra1 = 1, .extra2 = 1}),
            CARD_OK);
  std::uint32_t tries = 99;
  bool must_change = false;
  ASSERT_EQ(pin_info(dev, 4, tries, must_change), CARD_OK);
  EXPECT_TRUE(must_change);
  EXPECT_EQ(tries, 5u);
  tries = 99;
  // The right PIN still answers 0x64C5 instead of CARD_OK, and no try is lost, so tries reads 5.
  EXPECT_EQ(verify_pin(dev, 4, "slot-four-pin", tries), 0x64C5u);
  EXPECT_EQ(tries, 5u);
}

// The new PIN leaves the host only wrapped: no command holds it in the clear, and the 0x33 command
// goes with class byte 0x84; sm_flag is back to 0 afterwards.
TEST_F(PinSequences, ChangeSendsTheNewPinOnlyWrapped) {
  std::uint32_t tries = 99;
  token->clear_trace();
  ASSERT_EQ(change_pin(dev, 2, USER_PIN, "new-user-pin-1", tries), CARD_OK);
  const std::string new_pin = "new-user-pin-1";
  for (const auto& c : sent()) {
    EXPECT_EQ(std::search(c.begin(), c.end(), new_pin.begin(), new_pin.end()), c.end());
    if (c[1] == 0x33) {
      EXPECT_EQ(c[0], 0x84);
    }
  }
  EXPECT_EQ(instructions(), (std::vector<std::uint8_t>{0x11, 0x11, 0x84, 0x33}));
  EXPECT_EQ(sm_flag.load(), 0);
  // The old PIN now fails (3 tries down to 2, so 0x63C2) and the new one verifies, which brings
  // the count back to 3 for the wrong old PIN below.
  EXPECT_EQ(verify_pin(dev, 2, USER_PIN, tries), 0x63C2u);
  EXPECT_EQ(verify_pin(dev, 2, "new-user-pin-1", tries), CARD_OK);

  // A wrong old PIN is counted like a wrong verification.
  EXPECT_EQ(change_pin(dev, 2, "not-the-pin", "other-pin-22", tries), 0x63C2u);
  EXPECT_EQ(tries, 2u);
}

TEST_F(PinSequences, FailedAgreementSendsNoPinData) {
  std::uint32_t tries = 99;
  token->clear_trace();
  token->clear_counters();
  // The forced status hits the 0x11 command each sequence starts with; with count 0 it holds for
  // all three calls here, as each returns 0x6A80.
  token->inject({.kind = vtsim::fault_kind::force_status, .status = 0x6A80, .count = 0, .ins = 0x11});
  EXPECT_EQ(change_pin(dev, 2, USER_PIN, "new-user-pin-1", tries), 0x6A80u);
  EXPECT_EQ(unblock_pin(dev, SO_PIN, "new-user-pin-2", tries), 0x6A80u);
  EXPECT_EQ(set_user_pin(dev, "new-user-pin-3"), 0x6A80u);
  // None of the three reached a command that carries PIN data, and tries was never written.
  EXPECT_EQ(token->exchanges(0x33) + token->exchanges(0x34) + token->exchanges(0x84), 0u);
  EXPECT_EQ(tries, 99u);
  EXPECT_EQ(sm_flag.load(), 0);
}

TEST_F(PinSequences, FlagIsLoweredWhenTheProtectedCommandFails) {
  std::uint32_t tries = 99;
  // 0x6581 on the wrapped 0x33 command itself: the status is returned as it came, sm_flag still
  // goes back to 0, and tries is left alone.
  token->inject({.kind = vtsim::fault_kind::force_status, .status = 0x6581, .ins = 0x33});
  EXPECT_EQ(change_pin(dev, 2, USER_PIN, "new-user-pin-1", tries), 0x6581u);
  EXPECT_EQ(sm_flag.load(), 0);
  EXPECT_EQ(tries, 99u);
}

TEST_F(PinSequences, RemoteUnblockWithTheOfficersCode) {
  std::uint32_t tries = 99;
  // USER_TRIES wrong verifications block the user PIN.
  for (int i = 0; i < USER_TRIES; ++i) verify_pin(dev, 2, "wrong-pin-0000", tries);
  ASSERT_EQ(tries, 0u);
  // The code answers the card's last challenge with the officer's PIN.
  std::array<std::uint8_t, 16> challenge{}, code{};
  std::size_t len = 0;
  ASSERT_EQ(zcosapi_pinmgr(dev).GetChallenge(challenge, len), CARD_OK);
  ASSERT_EQ(pin_proof(SO_PIN, challenge, code), 0);
  // The unblock sets the user PIN to the new value, which then verifies.
  ASSERT_EQ(remote_unblock_pin(dev, code, as_bytes("remote-pin-123"), tries), CARD_OK);
  EXPECT_EQ(verify_pin(dev, 2, "remote-pin-123", tries), CARD_OK);

  // A wrong code costs the officer a try.
  code[0] ^= 1;
  // A fresh challenge is taken, so the flipped code fails on its own; the status reads 0x63C0 in
  // its high bits and its last nibble equals the officer's tries left, written to tries.
  ASSERT_EQ(zcosapi_pinmgr(dev).GetChallenge(challenge, len), CARD_OK);
  const card_result r = remote_unblock_pin(dev, code, as_bytes("remote-pin-456"), tries);
  EXPECT_EQ(r & 0xFFF0, 0x63C0u);
  EXPECT_EQ(tries, r & 0x0F);
}

TEST_F(PinSequences, DeviceAuthenticationAndKeyReset) {
  // Key 3 and key 1 both authenticate on a freshly formatted token, and key 1 still does after the
  // key reset.
  EXPECT_EQ(authenticate_device(dev, 3), CARD_OK);
  EXPECT_EQ(authenticate_device(dev, 1), CARD_OK);
  token->clear_trace();
  EXPECT_EQ(reset_device_key(dev), CARD_OK);
  // The reset is one 0x84 command followed by one 0x33.
  EXPECT_EQ(instructions(), (std::vector<std::uint8_t>{0x84, 0x33}));
  EXPECT_EQ(sent().back()[3], 0x01);  // P2: key 1
  EXPECT_EQ(authenticate_device(dev, 1), CARD_OK);
}

TEST_F(PinSequences, RandomOf2500BytesInThreeExtendedCommands) {
  // Each extended command asks for at most 1024 (0x0400) bytes: 2500 = 1024 + 1024 + 452, and 452
  // is the 0x0001C4 of the last.
  bytes buf(2500, 0);
  token->clear_trace();
  ASSERT_EQ(get_random(dev, buf), CARD_OK);
  const auto cmds = sent();
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_EQ(cmds[0], hex("00840100 000400"));
  EXPECT_EQ(cmds[1], hex("00840100 000400"));
  EXPECT_EQ(cmds[2], hex("00840100 0001C4"));
  // The buffer was filled, so it no longer reads as 2500 zero bytes.
  EXPECT_NE(std::count(buf.begin(), buf.end(), 0), 2500);

  // The first failing piece ends it.
  token->clear_trace();
  // skip = 1 lets the first piece through and fails the second with 0x6F00, so the third is never
  // sent.
  token->inject({.kind = vtsim::fault_kind::force_status, .status = 0x6F00, .skip = 1, .ins = 0x84});
  EXPECT_EQ(get_random(dev, buf), 0x6F00u);
  EXPECT_EQ(sent().size(), 2u);
}

TEST_F(PinSequences, UnregisteredDeviceIsRefused) {
  // Built directly, not through the registry, so the sequences refuse it like a null device and
  // nothing reaches the card.
  device_winscard stray(READER_A, 0);
  token->clear_counters();
  std::uint32_t tries = 0;
  bytes buf(4);
  EXPECT_EQ(verify_pin(&stray, 2, USER_PIN, tries), CARD_NOT_SENT);
  EXPECT_EQ(get_random(nullptr, buf), CARD_NOT_SENT);
  EXPECT_EQ(open_secure_channel(&stray), CARD_NOT_SENT);
  EXPECT_EQ(token->exchanges(), 0u);
}

}  // namespace
}  // namespace vt::test
