// One PC/SC transaction per call, by its effect: two applications whose lock
// callbacks serialise nothing log in at the same time while the card takes
// its time over the first one's VerifyPIN. Without the transaction the
// second one's GetChallenge would land between the first one's challenge and
// its proof, and the first login would fail and cost the PIN a try.
#include <chrono>
#include <future>
#include <thread>

#include "tests/api/robust/two_instances.h"

namespace vt::test {
namespace {

class TransactionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    vtsim::reset_all();
    ASSERT_TRUE(vtsim::add_reader(READER_A));
    token = vtsim::token::create({});
    ASSERT_TRUE(vtsim::insert_card(READER_A, token));
    a = module_environment::module->f;
    b = second_module().f;
    ASSERT_NE(a, b);
    CK_C_INITIALIZE_ARGS args = open_lock_args();
    ASSERT_EQ(a->C_Initialize(&args), CKR_OK);
    ASSERT_EQ(b->C_Initialize(&args), CKR_OK);
    slot_a = only_slot(a);
    slot_b = only_slot(b);
    ASSERT_NO_FATAL_FAILURE(format_with_user_pin(a, slot_a, "Shared"));
    ASSERT_EQ(a->C_OpenSession(slot_a, CKF_SERIAL_SESSION, nullptr, nullptr, &session_a), CKR_OK);
    ASSERT_EQ(b->C_OpenSession(slot_b, CKF_SERIAL_SESSION, nullptr, nullptr, &session_b), CKR_OK);
  }
  void TearDown() override {
    if (b) b->C_Finalize(nullptr);
    if (a) a->C_Finalize(nullptr);
    vtsim::reset_all();
  }

  static CK_SLOT_ID only_slot(CK_FUNCTION_LIST* f) {
    CK_SLOT_ID slot = 0;
    CK_ULONG n = 1;
    EXPECT_EQ(f->C_GetSlotList(CK_TRUE, &slot, &n), CKR_OK);
    EXPECT_EQ(n, 1u);
    return slot;
  }

  std::shared_ptr<vtsim::token> token;
  CK_FUNCTION_LIST* a = nullptr;
  CK_FUNCTION_LIST* b = nullptr;
  CK_SLOT_ID slot_a = 0, slot_b = 0;
  CK_SESSION_HANDLE session_a = 0, session_b = 0;
};

TEST_F(TransactionTest, ConcurrentLoginsOfTwoApplicationsDoNotInterleaveOnTheCard) {
  token->clear_counters();
  // The card sits on the first VerifyPIN that reaches it.
  token->inject({.kind = vtsim::fault_kind::delay, .delay = std::chrono::milliseconds(300), .ins = ins::VERIFY_PIN});
  auto first = std::async(std::launch::async, [&] { return a->C_Login(session_a, CKU_USER, utf8(USER_PIN), len(USER_PIN)); });
  // Once the first challenge has been answered, the first login's proof is
  // on its way (or waiting in the card's delay).
  while (token->exchanges(ins::GET_CHALLENGE) == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  auto second = std::async(std::launch::async, [&] { return b->C_Login(session_b, CKU_USER, utf8(USER_PIN), len(USER_PIN)); });
  EXPECT_EQ(first.get(), CKR_OK);
  EXPECT_EQ(second.get(), CKR_OK);
  EXPECT_EQ(token->exchanges(ins::VERIFY_PIN), 2u);

  // Nothing was counted against the PIN.
  CK_TOKEN_INFO info{};
  ASSERT_EQ(a->C_GetTokenInfo(slot_a, &info), CKR_OK);
  EXPECT_EQ(info.flags & (CKF_USER_PIN_COUNT_LOW | CKF_USER_PIN_FINAL_TRY | CKF_USER_PIN_LOCKED), 0u);
  CK_SESSION_INFO s{};
  ASSERT_EQ(b->C_GetSessionInfo(session_b, &s), CKR_OK);
  EXPECT_EQ(s.state, static_cast<CK_STATE>(CKS_RO_USER_FUNCTIONS));
}

}  // namespace
}  // namespace vt::test
