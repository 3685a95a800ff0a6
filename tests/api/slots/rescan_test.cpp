// The rescan that follows reader notifications: tokens leave with their
// readers, taking their sessions along, and new tokens reuse the freed slot
// IDs; each change is queued once as a slot event.
#include "tests/api/slots/sim_fixture.h"

namespace vt::test {
namespace {

// take_event returns the largest CK_SLOT_ID value when the queue is empty, and events() stops
// draining on it.
constexpr CK_SLOT_ID NO_EVENT = static_cast<CK_SLOT_ID>(-1);

class Rescan : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    // Both entry points are looked up by name in the loaded module; the assertions below end the
    // test in SetUp if either is missing.
    rescan = module_environment::module->symbol<CK_RV (*)()>("vt_test_rescan");
    take_event = module_environment::module->symbol<CK_SLOT_ID (*)()>("vt_test_take_event");
    ASSERT_NE(rescan, nullptr);
    ASSERT_NE(take_event, nullptr);
  }

  std::vector<CK_SLOT_ID> events() {
    std::vector<CK_SLOT_ID> out;
    // The event queue is drained in order until it reports empty, so the vector holds every queued
    // event.
    for (CK_SLOT_ID e; (e = take_event()) != NO_EVENT;) out.push_back(e);
    return out;
  }

  CK_RV (*rescan)() = nullptr;
  CK_SLOT_ID (*take_event)() = nullptr;
};

TEST_F(Rescan, ARemovedTokensSlotIsReusedWithoutItsSessionsOrLogin) {
  insert(READER_A);
  insert(READER_B);
  // Slots are numbered in the order the readers were added.
  ASSERT_EQ(slot_list(), (std::vector<CK_SLOT_ID>{0, 1}));
  EXPECT_EQ(events(), std::vector<CK_SLOT_ID>{}) << "the first enumeration is no event";
  format_with_user_pin(0);
  const CK_SESSION_HANDLE old = open(0);
  ASSERT_EQ(login(old, CKU_USER, USER_PIN), CKR_OK);
  // A search is left running on purpose, to show below that it ends along with its session.
  ASSERT_EQ(f->C_FindObjectsInit(old, nullptr, 0), CKR_OK);
  CK_OBJECT_CLASS data_class = CKO_DATA;
  CK_ATTRIBUTE data_template{CKA_CLASS, &data_class, sizeof data_class};
  CK_OBJECT_HANDLE object = 0;
  // The object handle is kept to show later that the removed token's objects cannot be reached
  // from a new token in the same slot.
  ASSERT_EQ(f->C_CreateObject(old, &data_template, 1, &object), CKR_OK);

  ASSERT_TRUE(vtsim::remove_reader(READER_A));
  // The rescan is triggered by hand here rather than by a reader notification.
  ASSERT_EQ(rescan(), CKR_OK);
  EXPECT_EQ(slot_list(), std::vector<CK_SLOT_ID>{1});
  CK_SESSION_INFO info{};
  EXPECT_EQ(f->C_GetSessionInfo(old, &info), CKR_SESSION_HANDLE_INVALID) << "closed with its token";
  CK_OBJECT_HANDLE handles[1];
  CK_ULONG found = 0;
  EXPECT_EQ(f->C_FindObjects(old, handles, 1, &found), CKR_SESSION_HANDLE_INVALID) << "its search went too";

  // A new card in a new reader takes slot 0 again, with nobody logged in.
  constexpr char READER_C[] = "KorvexCryptoFIPS Token C 00 00";
  insert(READER_C);
  ASSERT_EQ(rescan(), CKR_OK);
  // The reused slot 0 is listed after slot 1, which stayed in place.
  EXPECT_EQ(slot_list(), (std::vector<CK_SLOT_ID>{1, 0}));
  EXPECT_EQ(events(), (std::vector<CK_SLOT_ID>{0})) << "removal and arrival in slot 0 are one event";
  const CK_SESSION_HANDLE fresh = open(0);
  EXPECT_EQ(state(fresh), CKS_RW_PUBLIC_SESSION);
  CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
  EXPECT_EQ(f->C_GetAttributeValue(fresh, object, &label, 1), CKR_OBJECT_HANDLE_INVALID)
      << "the removed token's objects went with it";
  // Only the fresh session counts; the sessions of the removed token did not carry over to its
  // slot.
  EXPECT_EQ(token_info(0).ulSessionCount, 1u);
}

TEST_F(Rescan, NoReaderLeftClearsTheListAndAFullQueueDropsLaterEvents) {
  constexpr int N = 9;
  for (int i = 0; i < N; ++i) insert(("KorvexCryptoFIPS Token " + std::to_string(i) + " 00 00").c_str());
  ASSERT_EQ(slot_list().size(), static_cast<std::size_t>(N));
  vtsim::reset_all();
  // reset_all removes every reader, so this rescan sees all nine tokens leave at once.
  ASSERT_EQ(rescan(), CKR_OK);
  // The queue holds eight events, so the ninth removal is dropped rather than pushing out an
  // earlier one.
  EXPECT_EQ(events(), (std::vector<CK_SLOT_ID>{0, 1, 2, 3, 4, 5, 6, 7})) << "eight entries, the ninth dropped";
  CK_TOKEN_INFO info{};
  // Slot 0 now answers with CKR_TOKEN_NOT_PRESENT rather than CKR_SLOT_ID_INVALID.
  EXPECT_EQ(f->C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_PRESENT);
}

TEST_F(Rescan, SessionsOfEveryTokenEndAtFinalize) {
  insert(READER_A);
  const CK_SESSION_HANDLE h = open(only_slot());
  // The token stays in its reader across finalize and initialize, so only the module's own state
  // is reset.
  ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
  ASSERT_EQ(only_slot(), 0u);
  CK_SESSION_INFO info{};
  EXPECT_EQ(f->C_GetSessionInfo(h, &info), CKR_SESSION_HANDLE_INVALID);
  // The token counts no sessions after re-initialising, so finalize closed them on the module's
  // side as well.
  EXPECT_EQ(token_info(0).ulSessionCount, 0u);
}

}  // namespace
}  // namespace vt::test
