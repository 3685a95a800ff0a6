// PIN changes by session state, unblocking, the label and random numbers.
#include <algorithm>
#include <vector>

#include "tests/api/slots/sim_fixture.h"

namespace vt::test {
namespace {

class Pins : public FormattedTokenTest {
 protected:
  CK_RV set_pin(CK_SESSION_HANDLE h, const char* old_pin, const char* new_pin) {
    return f->C_SetPIN(h, utf8(old_pin), len(old_pin), utf8(new_pin), len(new_pin));
  }
};

TEST_F(Pins, SetPinChangesThePinOfTheSessionState) {
  const CK_SESSION_HANDLE ro = open(slot, false);
  EXPECT_EQ(set_pin(ro, USER_PIN, "new-user-pin"), CKR_SESSION_READ_ONLY);

  // A public read-write session changes the user PIN.
  const CK_SESSION_HANDLE rw = open(slot);
  EXPECT_EQ(set_pin(rw, "wrong-user-pin", "new-user-pin"), CKR_PIN_INCORRECT);
  ASSERT_EQ(set_pin(rw, USER_PIN, "new-user-pin"), CKR_OK);
  EXPECT_EQ(login(rw, CKU_USER, USER_PIN), CKR_PIN_INCORRECT);
  ASSERT_EQ(login(rw, CKU_USER, "new-user-pin"), CKR_OK);
  ASSERT_EQ(f->C_Logout(rw), CKR_OK);

  // The SO's session changes the SO PIN.
  ASSERT_EQ(f->C_CloseSession(ro), CKR_OK);
  ASSERT_EQ(login(rw, CKU_SO, SO_PIN), CKR_OK);
  ASSERT_EQ(set_pin(rw, SO_PIN, "new-so-pin"), CKR_OK);
  EXPECT_EQ(state(rw), CKS_RW_SO_FUNCTIONS);
  ASSERT_EQ(f->C_Logout(rw), CKR_OK);
  EXPECT_EQ(login(rw, CKU_SO, SO_PIN), CKR_PIN_INCORRECT);
  EXPECT_EQ(login(rw, CKU_SO, "new-so-pin"), CKR_OK);
}

TEST_F(Pins, TheSoUnblocksALockedUserPin) {
  const CK_SESSION_HANDLE h = open(slot);
  while (login(h, CKU_USER, "wrong-user-pin") != CKR_PIN_LOCKED) {
  }
  EXPECT_EQ(m->M_UnblockUserPin(h, utf8("wrong-so-pin"), 12, utf8("unblocked-pin"), 13), CKR_PIN_INCORRECT);
  // The SO PIN is read within its length: what follows it in the caller's
  // memory is not part of it, and an empty one costs no try.
  const std::string so_pin_and_more = std::string(SO_PIN) + "-and-more";
  EXPECT_EQ(m->M_UnblockUserPin(h, utf8(SO_PIN), 0, utf8("unblocked-pin"), 13), CKR_PIN_LEN_RANGE);
  ASSERT_EQ(m->M_UnblockUserPin(h, utf8(so_pin_and_more.c_str()), len(SO_PIN), utf8("unblocked-pin"), 13), CKR_OK);
  EXPECT_EQ(login(h, CKU_USER, "unblocked-pin"), CKR_OK);

  CK_BYTE code[16] = {};
  EXPECT_EQ(m->M_RemoteUnblockPin(h, code, sizeof code, utf8("other-new-pin"), 13), CKR_PIN_INCORRECT);
  EXPECT_EQ(m->M_RemoteUnblockPin(h, nullptr, 0, utf8("other-new-pin"), 13), CKR_ARGUMENTS_BAD);
}

TEST_F(Pins, TheLabelIsWrittenOnceAPinIsVerified) {
  const CK_SESSION_HANDLE h = open(slot);
  token->clear_counters();
  EXPECT_EQ(m->M_SetTokenLabel(h, utf8("")), CKR_ARGUMENTS_BAD) << "no label to write";
  EXPECT_EQ(token->exchanges(), 0u);
  const CK_RV refused = m->M_SetTokenLabel(h, utf8("Nobody's label"));
  EXPECT_EQ(refused, 0x6982u) << "the card's answer";
  ASSERT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);
  ASSERT_EQ(m->M_SetTokenLabel(h, utf8("Renamed")), CKR_OK);
  EXPECT_EQ(field(token_info(slot).label), padded("Renamed"));
}

TEST_F(Pins, RandomNumbersBySize) {
  const CK_SESSION_HANDLE h = open(slot);
  // Up to 32 bytes: a card challenge after device authentication (whose own
  // challenge is the first); more: the card's random generator, 1024 at a time.
  const struct {
    CK_ULONG size;
    std::uint64_t challenges, device_authentications;
  } cases[] = {{0, 0, 0}, {32, 2, 1}, {33, 1, 0}, {2500, 3, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.size);
    std::vector<CK_BYTE> out(c.size + 1, 0);
    token->clear_counters();
    ASSERT_EQ(f->C_GenerateRandom(h, out.data(), c.size), CKR_OK);
    EXPECT_EQ(token->exchanges(ins::GET_CHALLENGE), c.challenges);
    EXPECT_EQ(token->exchanges(ins::EXTERNAL_AUTH), c.device_authentications);
    if (c.size == 0) {
      EXPECT_EQ(token->exchanges(), 0u) << "no card contact";
    } else {
      EXPECT_FALSE(std::all_of(out.begin(), out.end() - 1, [](CK_BYTE b) { return b == 0; }));
    }
    EXPECT_EQ(out[c.size], 0) << "nothing past the buffer";
  }
  EXPECT_EQ(f->C_SeedRandom(h, utf8("seed"), 4), CKR_OK);
}

}  // namespace
}  // namespace vt::test
