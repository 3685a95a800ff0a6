// Sessions: handles, what C_GetSessionInfo reports, the counts the token
// keeps, and the search a session runs.
#include "tests/api/slots/sim_fixture.h"

namespace vt::test {
namespace {

class Sessions : public SimTest {
 protected:
  // Each test gets one blank token in reader A and its slot, with no format.
  void SetUp() override {
    SimTest::SetUp();
    insert(READER_A);
    slot = only_slot();
  }
  CK_SLOT_ID slot = 0;
};

TEST_F(Sessions, HandlesOnlyGrow) {
  const CK_SESSION_HANDLE first = open(slot);
  const CK_SESSION_HANDLE second = open(slot);
  EXPECT_GE(first, 1000u);
  // Handles are handed out one after another and start at 1000 or above.
  EXPECT_EQ(second, first + 1);
  ASSERT_EQ(f->C_CloseSession(first), CKR_OK);
  // Closing a session does not free its handle: the next open takes first + 2, not first.
  EXPECT_EQ(open(slot), first + 2);
  // A closed handle stays invalid and is not given out again.
  EXPECT_EQ(f->C_CloseSession(first), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(Sessions, InfoAndTheTokensCounts) {
  const CK_SESSION_HANDLE rw = open(slot);
  const CK_SESSION_HANDLE ro = open(slot, false);
  CK_SESSION_INFO info{};
  ASSERT_EQ(f->C_GetSessionInfo(ro, &info), CKR_OK);
  EXPECT_EQ(info.slotID, slot);
  EXPECT_EQ(info.state, CKS_RO_PUBLIC_SESSION);
  // A read-only session reports only CKF_SERIAL_SESSION, and the read-write one adds
  // CKF_RW_SESSION.
  EXPECT_EQ(info.flags, CKF_SERIAL_SESSION);
  EXPECT_EQ(info.ulDeviceError, 0u);
  ASSERT_EQ(f->C_GetSessionInfo(rw, &info), CKR_OK);
  EXPECT_EQ(info.flags, CKF_SERIAL_SESSION | CKF_RW_SESSION);

  CK_TOKEN_INFO t = token_info(slot);
  EXPECT_EQ(t.ulSessionCount, 2u);
  EXPECT_EQ(t.ulRwSessionCount, 1u);
  ASSERT_EQ(f->C_CloseSession(rw), CKR_OK);
  t = token_info(slot);
  EXPECT_EQ(t.ulSessionCount, 1u);
  // The token's counts drop at once when a session closes; both counts are read fresh from
  // C_GetTokenInfo.
  EXPECT_EQ(t.ulRwSessionCount, 0u);
  ASSERT_EQ(f->C_CloseAllSessions(slot), CKR_OK);
  EXPECT_EQ(token_info(slot).ulSessionCount, 0u);
  // C_CloseAllSessions also invalidated the handle of the read-only session.
  EXPECT_EQ(f->C_GetSessionInfo(ro, &info), CKR_SESSION_HANDLE_INVALID);
}

TEST_F(Sessions, ASearchRunsFromInitToFinal) {
  const CK_SESSION_HANDLE h = open(slot);
  CK_OBJECT_HANDLE found[4];
  CK_ULONG n = 99;
  // Before C_FindObjectsInit there is no search to continue, so C_FindObjects is refused.
  EXPECT_EQ(f->C_FindObjects(h, found, 4, &n), CKR_OPERATION_NOT_INITIALIZED);
  ASSERT_EQ(f->C_FindObjectsInit(h, nullptr, 0), CKR_OK);
  EXPECT_EQ(f->C_FindObjectsInit(h, nullptr, 0), CKR_OPERATION_ACTIVE) << "only C_FindObjectsFinal ends a search";
  ASSERT_EQ(f->C_FindObjects(h, found, 4, &n), CKR_OK);
  // The blank token has no objects, so a search with an empty template finds nothing.
  EXPECT_EQ(n, 0u);
  ASSERT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
  // After C_FindObjectsFinal the search is gone and has to be started again.
  EXPECT_EQ(f->C_FindObjects(h, found, 4, &n), CKR_OPERATION_NOT_INITIALIZED);
}

}  // namespace
}  // namespace vt::test
