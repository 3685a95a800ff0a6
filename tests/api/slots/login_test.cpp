// Login and logout: one login state per token shared by the sessions of its
// slot, who may log in beside whom, the PIN length limits, and the vendor
// login queries and state override.
#include <functional>

#include "tests/api/slots/sim_fixture.h"

namespace vt::test {
namespace {

using Login = FormattedTokenTest;

TEST_F(Login, EverySessionOfTheSlotFollowsTheLoginState) {
  const CK_SESSION_HANDLE rw = open(slot);
  const CK_SESSION_HANDLE ro = open(slot, false);
  // A login through the read-only session raises the state of every session on the slot, and each
  // session keeps its own read-only or read-write kind.
  ASSERT_EQ(login(ro, CKU_USER, USER_PIN), CKR_OK);
  EXPECT_EQ(state(rw), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(state(ro), CKS_RO_USER_FUNCTIONS);
  // The login state belongs to the token, so a second login through another session is refused.
  EXPECT_EQ(login(rw, CKU_USER, USER_PIN), CKR_USER_ALREADY_LOGGED_IN);

  ASSERT_EQ(f->C_Logout(rw), CKR_OK);
  EXPECT_EQ(state(rw), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(state(ro), CKS_RO_PUBLIC_SESSION);
  // After one logout the token has nobody logged in, so a logout through the other session is
  // refused.
  EXPECT_EQ(f->C_Logout(ro), CKR_USER_NOT_LOGGED_IN) << "the card has nobody logged in";
  EXPECT_EQ(state(ro), CKS_RO_PUBLIC_SESSION);
}

TEST_F(Login, TheSoLogsInOnlyWithoutReadOnlySessionsAndKeepsThemOut) {
  const CK_SESSION_HANDLE ro = open(slot, false);
  const CK_SESSION_HANDLE rw = open(slot);
  // An SO login is refused while any read-only session is open on the slot.
  EXPECT_EQ(login(rw, CKU_SO, SO_PIN), CKR_SESSION_READ_ONLY_EXISTS);
  ASSERT_EQ(f->C_CloseSession(ro), CKR_OK);
  ASSERT_EQ(login(rw, CKU_SO, SO_PIN), CKR_OK);
  EXPECT_EQ(state(rw), CKS_RW_SO_FUNCTIONS);

  CK_SESSION_HANDLE h = 0;
  // The flags ask for a read-only session, which is refused while the SO is logged in.
  EXPECT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_SESSION_READ_WRITE_SO_EXISTS);
  // The session count stays at 1, so the refused open registered no session.
  EXPECT_EQ(token_info(slot).ulSessionCount, 1u) << "no session left behind";
  EXPECT_EQ(login(rw, CKU_USER, USER_PIN), CKR_USER_ANOTHER_ALREADY_LOGGED_IN);
  EXPECT_EQ(login(rw, CKU_SO, SO_PIN), CKR_USER_ALREADY_LOGGED_IN);
}

TEST_F(Login, AContextSpecificLoginLeavesEveryStateAsItWas) {
  const CK_SESSION_HANDLE h = open(slot);
  ASSERT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);
  // A context-specific login while the user is logged in succeeds without changing the session
  // state.
  ASSERT_EQ(login(h, CKU_CONTEXT_SPECIFIC, USER_PIN), CKR_OK);
  EXPECT_EQ(state(h), CKS_RW_USER_FUNCTIONS);
  EXPECT_EQ(login(h, CKU_USER, USER_PIN), CKR_USER_ALREADY_LOGGED_IN) << "still logged in";
}

// Logins that cannot succeed are answered without asking the card, so they
// cost no try: no PIN at all, an empty one, or the PIN again for a key when
// nobody is logged in.
TEST_F(Login, LoginsThatCannotSucceedAreRefusedBeforeTheCardIsAsked) {
  const CK_SESSION_HANDLE h = open(slot);
  const struct {
    const char* what;
    CK_USER_TYPE user;
    const char* pin;
    CK_ULONG length;
    CK_RV rv;
  } cases[] = {
      {"null PIN with a length", CKU_USER, nullptr, 8, CKR_ARGUMENTS_BAD},
      {"empty user PIN", CKU_USER, USER_PIN, 0, CKR_PIN_LEN_RANGE},
      {"empty SO PIN", CKU_SO, SO_PIN, 0, CKR_PIN_LEN_RANGE},
      {"null and empty", CKU_USER, nullptr, 0, CKR_PIN_LEN_RANGE},
      {"context-specific with nobody logged in", CKU_CONTEXT_SPECIFIC, USER_PIN, len(USER_PIN),
       CKR_USER_NOT_LOGGED_IN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    token->clear_counters();
    // A null pin is passed through as null, so the first and fourth cases reach the module with no
    // PIN buffer.
    EXPECT_EQ(f->C_Login(h, c.user, c.pin ? utf8(c.pin) : nullptr, c.length), c.rv);
    // No exchange at all reaches the card, so none of these refusals can cost a try.
    EXPECT_EQ(token->exchanges(), 0u);
    EXPECT_EQ(state(h), CKS_RW_PUBLIC_SESSION);
  }
  M_USER_INFO info{};
  ASSERT_EQ(m->M_GetUserInfo(slot, CKU_USER, &info), CKR_OK);
  // Equal remaining and maximum retries show that no try was spent by the five refusals.
  EXPECT_EQ(info.ulRemainingRetries, info.ulMaxRetries) << "no try spent";
}

TEST_F(Login, WrongPinsCountDownToALockedPin) {
  const CK_SESSION_HANDLE h = open(slot);
  // Nine wrong PINs are refused as incorrect and the tenth locks the PIN, so this token allows ten
  // tries.
  for (int i = 0; i < 9; ++i) ASSERT_EQ(login(h, CKU_USER, "wrong-user-pin"), CKR_PIN_INCORRECT) << i;
  EXPECT_EQ(login(h, CKU_USER, "wrong-user-pin"), CKR_PIN_LOCKED);
  // Once locked, even the right PIN is refused.
  EXPECT_EQ(login(h, CKU_USER, USER_PIN), CKR_PIN_LOCKED);
  EXPECT_EQ(state(h), CKS_RW_PUBLIC_SESSION);
}

TEST_F(Login, PinLengthsOutsideTheLimitsAreRefusedBeforeTheCardIsAsked) {
  const std::string long_pin(33, '7');
  CK_BYTE code[16] = {};
  const CK_SESSION_HANDLE so = open(slot);
  ASSERT_EQ(login(so, CKU_SO, SO_PIN), CKR_OK);
  // A second session is opened for the context-specific login, which is meant to fail on its PIN
  // length before anything else is checked.
  const CK_SESSION_HANDLE other = open(slot);
  const struct {
    const char* what;
    std::function<CK_RV()> call;
  } cases[] = {
      {"C_Login of 33", [&] { return login(other, CKU_CONTEXT_SPECIFIC, long_pin.c_str()); }},
      {"C_InitPIN of 33", [&] { return f->C_InitPIN(so, utf8(long_pin.c_str()), 33); }},
      {"C_SetPIN, new PIN of 7", [&] { return f->C_SetPIN(so, utf8(SO_PIN), len(SO_PIN), utf8("1234567"), 7); }},
      {"C_SetPIN, new PIN of 33",
       [&] { return f->C_SetPIN(so, utf8(SO_PIN), len(SO_PIN), utf8(long_pin.c_str()), 33); }},
      {"C_SetPIN, old PIN of 7", [&] { return f->C_SetPIN(so, utf8("1234567"), 7, utf8(USER_PIN), len(USER_PIN)); }},
      {"M_UnblockUserPin, new PIN of 33",
       [&] { return m->M_UnblockUserPin(so, utf8(SO_PIN), len(SO_PIN), utf8(long_pin.c_str()), 33); }},
      {"M_RemoteUnblockPin, new PIN of 33",
       [&] { return m->M_RemoteUnblockPin(so, code, sizeof code, utf8(long_pin.c_str()), 33); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    token->clear_counters();
    // Every case, whether 7 or 33 bytes long, is refused with CKR_PIN_LEN_RANGE and sends no
    // exchange to the card.
    EXPECT_EQ(c.call(), CKR_PIN_LEN_RANGE);
    EXPECT_EQ(token->exchanges(), 0u);
  }

  // The longest PIN C_InitPIN takes is one a login accepts.
  const std::string longest(32, '5');
  ASSERT_EQ(f->C_InitPIN(so, utf8(longest.c_str()), 32), CKR_OK);
  ASSERT_EQ(f->C_Logout(so), CKR_OK);
  // The 32-byte PIN set by the SO logs in as the user after the SO logs out of the same session.
  EXPECT_EQ(login(so, CKU_USER, longest.c_str()), CKR_OK);
}

TEST_F(Login, ClosingTheLastSessionLogsOutOnlyWhenSomeoneIsLoggedIn) {
  CK_SESSION_HANDLE h = open(slot);
  ASSERT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);
  token->clear_counters();
  ASSERT_EQ(f->C_CloseSession(h), CKR_OK);
  // Closing the last session while the user was logged in sends exactly one CLEAR_SECURE_STATE to
  // the card.
  EXPECT_EQ(token->exchanges(ins::CLEAR_SECURE_STATE), 1u);
  // The new session is assigned to h inside the call; M_CheckUserLogin asks the card and answers
  // CKR_SESSION_READ_ONLY when no user is verified there.
  EXPECT_EQ(check_user_login(h = open(slot)), CKR_SESSION_READ_ONLY) << "nobody logged in on the card";
  EXPECT_EQ(state(h), CKS_RW_PUBLIC_SESSION);

  token->clear_counters();
  ASSERT_EQ(f->C_CloseSession(h), CKR_OK);
  // With nobody logged in, closing the last session sends nothing to the card.
  EXPECT_EQ(token->exchanges(), 0u);

  // Closing all sessions logs out even when none was open.
  EXPECT_EQ(f->C_CloseAllSessions(slot), CKR_OK);
  // The counters were not cleared after the previous check showed zero, so this single
  // CLEAR_SECURE_STATE comes from C_CloseAllSessions alone.
  EXPECT_EQ(token->exchanges(ins::CLEAR_SECURE_STATE), 1u);
  EXPECT_EQ(f->C_CloseAllSessions(3), CKR_OK) << "a slot without a token";
  EXPECT_EQ(f->C_CloseAllSessions(9), CKR_SLOT_ID_INVALID) << "no such slot";
}

TEST_F(Login, CheckUserLoginAsksTheCard) {
  const CK_SESSION_HANDLE h = open(slot);
  // Before login the card holds no verified user PIN, and the call reports CKR_SESSION_READ_ONLY.
  EXPECT_EQ(check_user_login(h), CKR_SESSION_READ_ONLY);
  ASSERT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);
  EXPECT_EQ(check_user_login(h), CKR_OK);
}

TEST_F(Login, UpdateSessionStateRaisesOnlyWhatTheCardHasVerified) {
  const CK_SESSION_HANDLE h = open(slot);
  // With nobody logged in, claiming either the SO state (0) or the user state (1) is refused and
  // leaves the state alone.
  for (CK_ULONG claimed : {0ul, 1ul}) {
    SCOPED_TRACE(claimed);
    EXPECT_EQ(update_session_state(h, claimed), CKR_USER_NOT_LOGGED_IN);
    EXPECT_EQ(state(h), CKS_RW_PUBLIC_SESSION) << "nothing changed";
  }
  EXPECT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);
  // Value 0 asks for the SO state, which the card has not verified while only the user PIN is
  // held.
  EXPECT_EQ(update_session_state(h, 0), CKR_USER_NOT_LOGGED_IN) << "the user's PIN does not make an SO";
  EXPECT_EQ(state(h), CKS_RW_USER_FUNCTIONS);
  // Value 2 drops the session to public without asking for any proof.
  EXPECT_EQ(update_session_state(h, 2), CKR_OK) << "lowering needs no proof";
  EXPECT_EQ(state(h), CKS_RW_PUBLIC_SESSION);
  EXPECT_EQ(update_session_state(h, 1), CKR_OK) << "the card still holds the verified PIN";
  EXPECT_EQ(state(h), CKS_RW_USER_FUNCTIONS);
  // The state restored through the override also counts for C_Login, which refuses a second login.
  EXPECT_EQ(login(h, CKU_USER, USER_PIN), CKR_USER_ALREADY_LOGGED_IN);
  // 3 is outside the accepted values 0 to 2.
  EXPECT_EQ(update_session_state(h, 3), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(state(h), CKS_RW_USER_FUNCTIONS);

  // And the SO's PIN makes no user.
  ASSERT_EQ(f->C_Logout(h), CKR_OK);
  ASSERT_EQ(login(h, CKU_SO, SO_PIN), CKR_OK);
  EXPECT_EQ(update_session_state(h, 2), CKR_OK);
  // With only the SO PIN verified on the card, raising to the user state is refused, while 0 is
  // accepted and leaves the SO state in place.
  EXPECT_EQ(update_session_state(h, 1), CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(update_session_state(h, 0), CKR_OK);
  EXPECT_EQ(state(h), CKS_RW_SO_FUNCTIONS);
}

// Only the PIN's own status speaks of a blocked PIN; a card that answered
// nothing usable has blocked nothing.
TEST_F(Login, ACardThatDoesNotAnswerLocksNoPin) {
  const CK_SESSION_HANDLE h = open(slot);
  const struct {
    const char* what;
    vtsim::fault fault;
    CK_RV rv;
  } cases[] = {
      {"no answer", {.kind = vtsim::fault_kind::drop_response}, CKR_DEVICE_ERROR},
      {"an answer without a status word", {.kind = vtsim::fault_kind::short_response, .length = 1}, CKR_DEVICE_ERROR},
      {"wrong PIN, 4 tries left", {.kind = vtsim::fault_kind::force_status, .status = 0x63C4}, CKR_PIN_INCORRECT},
      {"wrong PIN, no try left", {.kind = vtsim::fault_kind::force_status, .status = 0x63C0}, CKR_PIN_LOCKED},
      {"blocked", {.kind = vtsim::fault_kind::force_status, .status = 0x6983}, CKR_PIN_LOCKED},
  };
  // Each case is copied so that the fault's instruction can be set without changing the table.
  for (auto c : cases) {
    SCOPED_TRACE(c.what);
    // Only VERIFY_PIN exchanges are hit by the fault, so the other exchanges of the login go
    // through unchanged.
    c.fault.ins = ins::VERIFY_PIN;
    token->inject(c.fault);
    EXPECT_EQ(login(h, CKU_USER, USER_PIN), c.rv);
    EXPECT_EQ(state(h), CKS_RW_PUBLIC_SESSION);
    // Faults are cleared after each case so that the next case meets only its own fault.
    token->clear_faults();
  }
  // The right PIN still logs in, so none of the faulted answers left the PIN locked.
  EXPECT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);
}

class BlankLogin : public SimTest {};

TEST_F(BlankLogin, AUserCannotLogInBeforeTheCardIsFormatted) {
  insert(READER_A);
  const CK_SESSION_HANDLE h = open(only_slot());
  // On a blank card there is no user PIN yet, and the login is refused for that reason.
  EXPECT_EQ(login(h, CKU_USER, USER_PIN), CKR_USER_PIN_NOT_INITIALIZED);
}

TEST_F(BlankLogin, TheDefaultUserPinMustBeChangedButLogsIn) {
  insert(READER_A);
  const CK_SLOT_ID slot = only_slot();
  // init_token formats the card without setting a user PIN, which leaves the default user PIN in
  // place and flags it for change.
  init_token(slot);
  EXPECT_TRUE(token_info(slot).flags & CKF_USER_PIN_TO_BE_CHANGED);
  const CK_SESSION_HANDLE h = open(slot);
  // The flag does not stop the default PIN from logging in.
  EXPECT_EQ(login(h, CKU_USER, DEFAULT_USER_PIN), CKR_OK);
  EXPECT_EQ(state(h), CKS_RW_USER_FUNCTIONS);
}

}  // namespace
}  // namespace vt::test
