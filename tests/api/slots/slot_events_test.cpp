// Slot events through the module: the watcher's reports become slot events
// for C_WaitForSlotEvent in its three modes; tokens follow their readers,
// their cards and the PC/SC service; a reset or swapped card is settled after
// the call that saw it; C_Finalize ends every wait and every thread.
#include <atomic>
#include <set>

#include "tests/api/slots/sim_fixture.h"
#include "tests/api/slots/slot_events_support.h"
#include "tests/card/objstore/attribute_template.h"

namespace vt::test {
namespace {

constexpr char FOREIGN_READER[] = "Other Vendor Reader 00 00";
constexpr std::uint8_t INS_UPDATE_BINARY = 0x45;

class SlotEvents : public SimTest {
 protected:
  // The watcher-enabled flag outlives C_Finalize: every test starts with it set.
  void SetUp() override {
    SimTest::SetUp();
    ASSERT_EQ(m->M_CancelWaitForSlotEvent(1), CKR_OK);
  }

  CK_RV poll(CK_SLOT_ID& slot) { return f->C_WaitForSlotEvent(CKF_DONT_BLOCK, &slot, nullptr); }

  bool token_present(CK_SLOT_ID slot) {
    CK_SLOT_INFO info{};
    return f->C_GetSlotInfo(slot, &info) == CKR_OK && (info.flags & CKF_TOKEN_PRESENT);
  }

  // A public token data object of `size` bytes (written to the card in chunks).
  static tmpl data_object(const char* label, std::size_t size) {
    std::vector<std::uint8_t> value(size);
    for (std::size_t i = 0; i < size; ++i) value[i] = static_cast<std::uint8_t>(i * 7 + 1);
    tmpl t;
    t.ulong(CKA_CLASS, CKO_DATA).flag(CKA_TOKEN, true).flag(CKA_PRIVATE, false).text(CKA_LABEL, label);
    t.bytes(CKA_VALUE, value);
    return t;
  }

  std::vector<CK_OBJECT_HANDLE> find_data(CK_SESSION_HANDLE h) {
    CK_OBJECT_CLASS cls = CKO_DATA;
    CK_ATTRIBUTE a{CKA_CLASS, &cls, sizeof cls};
    EXPECT_EQ(f->C_FindObjectsInit(h, &a, 1), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> out(16);
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_FindObjects(h, out.data(), out.size(), &n), CKR_OK);
    EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
    out.resize(n);
    return out;
  }

  std::vector<std::uint8_t> value_of(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o) {
    CK_ATTRIBUTE a{CKA_VALUE, nullptr, 0};
    if (f->C_GetAttributeValue(h, o, &a, 1) != CKR_OK) return {};
    std::vector<std::uint8_t> v(a.ulValueLen);
    a.pValue = v.data();
    EXPECT_EQ(f->C_GetAttributeValue(h, o, &a, 1), CKR_OK);
    return v;
  }
};

TEST_F(SlotEvents, TheFirstEnumerationIsNoEventAndTheArgumentsAreChecked) {
  insert(READER_A);
  insert(READER_B);
  ASSERT_EQ(slot_list().size(), 2u);
  CK_SLOT_ID slot = 99;
  EXPECT_EQ(poll(slot), CKR_NO_EVENT);
  EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK, nullptr, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f->C_WaitForSlotEvent(0, nullptr, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f->C_WaitForSlotEvent(CKF_DONT_BLOCK | 0x10, &slot, nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(poll(slot), CKR_NO_EVENT) << "still nothing once the watcher has looked";
}

// The ways a token comes and goes: a card into and out of a reader that stays,
// and a reader that arrives with its card inside and leaves with it.
TEST_F(SlotEvents, ABlockingWaitSeesATokenArriveAndLeave) {
  struct way {
    const char* what;
    bool reader_comes_too;
  };
  for (const way w : {way{"card into a standing reader", false}, way{"reader with its card", true}}) {
    SCOPED_TRACE(w.what);
    vtsim::add_reader(FOREIGN_READER);
    if (!w.reader_comes_too) vtsim::add_reader(READER_A);
    EXPECT_TRUE(slot_list().empty());

    auto arrival = wait_in_thread(f);
    ASSERT_TRUE(eventually([] { return vtsim::status_waiters() > 0; })) << "the watcher waits";
    vtsim::insert_card(FOREIGN_READER, vtsim::token::create({}));  // nothing of ours
    if (w.reader_comes_too) vtsim::add_reader(READER_A);
    auto token = vtsim::token::create({});
    vtsim::insert_card(READER_A, token);
    ASSERT_EQ(arrival.wait_for(10s), std::future_status::ready);
    const slot_event in = arrival.get();
    EXPECT_EQ(in.rv, CKR_OK);
    EXPECT_EQ(in.slot, 0u);
    EXPECT_EQ(slot_list(), std::vector<CK_SLOT_ID>{0});
    CK_TOKEN_INFO info{};
    EXPECT_EQ(f->C_GetTokenInfo(0, &info), CKR_OK);

    auto departure = wait_in_thread(f);
    if (w.reader_comes_too) vtsim::remove_reader(READER_A);
    else vtsim::remove_card(READER_A);
    ASSERT_EQ(departure.wait_for(10s), std::future_status::ready);
    const slot_event out = departure.get();
    EXPECT_EQ(out.rv, CKR_OK);
    EXPECT_EQ(out.slot, 0u);
    EXPECT_FALSE(token_present(0));
    EXPECT_EQ(f->C_GetTokenInfo(0, &info), CKR_TOKEN_NOT_PRESENT);

    TearDown();
    SetUp();
  }
}

TEST_F(SlotEvents, RemovingAndReinsertingBetweenTwoNonBlockingWaitsIsOneEvent) {
  insert(READER_A);
  auto b = insert(READER_B);
  ASSERT_EQ(slot_list(), (std::vector<CK_SLOT_ID>{0, 1}));
  vtsim::remove_card(READER_B);
  ASSERT_TRUE(eventually([&] { return !token_present(1); }));
  vtsim::insert_card(READER_B, b);
  ASSERT_TRUE(eventually([&] { return token_present(1); }));
  CK_SLOT_ID slot = 99;
  EXPECT_EQ(poll(slot), CKR_OK);
  EXPECT_EQ(slot, 1u);
  EXPECT_EQ(poll(slot), CKR_NO_EVENT);
}

TEST_F(SlotEvents, TheServiceGoingAwayRemovesEveryTokenAndItsReturnBringsThemBack) {
  insert(READER_A);
  insert(READER_B);
  vtsim::add_reader("KorvexCryptoFIPS Token A 00 01");  // empty: no token, and the later readers still count
  ASSERT_EQ(slot_list().size(), 2u);
  ASSERT_TRUE(eventually([] { return vtsim::status_waiters() > 0; }));

  // Only the events are looked at meanwhile: a slot list taken while the list
  // is empty would be a first enumeration, which starts without events.
  const auto collect = [&](std::set<CK_SLOT_ID>& into) {
    return eventually([&] {
      for (CK_SLOT_ID s = 0; poll(s) == CKR_OK;) into.insert(s);
      return into.size() == 2;
    });
  };
  vtsim::stop_service();
  std::set<CK_SLOT_ID> gone;
  EXPECT_TRUE(collect(gone));
  EXPECT_EQ(gone, (std::set<CK_SLOT_ID>{0, 1}));
  EXPECT_FALSE(token_present(0));
  EXPECT_FALSE(token_present(1));

  vtsim::start_service();
  std::set<CK_SLOT_ID> back;
  EXPECT_TRUE(collect(back)) << "watched again on a new context";
  EXPECT_EQ(back, (std::set<CK_SLOT_ID>{0, 1}));
  EXPECT_EQ(slot_list().size(), 2u);
  CK_TOKEN_INFO info{};
  EXPECT_EQ(f->C_GetTokenInfo(1, &info), CKR_OK);
}

TEST_F(SlotEvents, WithTheWatcherOffAWaitReturnsAfterTheNextReaderChange) {
  ASSERT_EQ(m->M_CancelWaitForSlotEvent(0), CKR_OK);
  vtsim::add_reader(READER_A);
  EXPECT_TRUE(slot_list().empty());
  auto arrival = wait_in_thread(f);
  ASSERT_TRUE(eventually([] { return vtsim::status_waiters() > 0; })) << "the caller's own wait is set up";
  vtsim::insert_card(READER_A, vtsim::token::create({}));
  ASSERT_EQ(arrival.wait_for(10s), std::future_status::ready);
  const slot_event e = arrival.get();
  EXPECT_EQ(e.rv, CKR_OK);
  EXPECT_EQ(e.slot, 0u);
  EXPECT_EQ(slot_list(), std::vector<CK_SLOT_ID>{0});
}

// C_Finalize with a blocking wait in one thread (through the watcher, or
// without it), the watcher busy with rescans, and a slow card operation in a
// third: every wait ends with CKR_CRYPTOKI_NOT_INITIALIZED, C_Finalize
// returns, and no thread of the module is left.
TEST_F(SlotEvents, FinalizeEndsEveryWaitAndLeavesNoThread) {
  for (const bool watcher : {true, false}) {
    SCOPED_TRACE(watcher ? "through the watcher" : "without the watcher");
    const std::size_t threads_before = thread_count();
    if (!watcher) {
      ASSERT_EQ(m->M_CancelWaitForSlotEvent(0), CKR_OK);
    }
    auto token = insert(READER_A);
    const CK_SESSION_HANDLE h = open(only_slot());
    if (!watcher) {
      // The notifier's first report is the card already in its reader: it
      // ends the first wait without an event.
      auto first = wait_in_thread(f);
      ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
      EXPECT_EQ(first.get().rv, CKR_OK);
    }
    auto wait = wait_in_thread(f);
    ASSERT_TRUE(eventually([] { return vtsim::status_waiters() > 0; }));

    token->inject({.kind = vtsim::fault_kind::delay, .delay = 300ms});
    auto operation = std::async(std::launch::async, [&] {
      std::uint8_t random[64];
      return f->C_GenerateRandom(h, random, sizeof random);
    });
    // Readers coming and going keep the watcher rescanning; a wait without
    // the watcher would return at the first of them, so it gets none.
    std::atomic<bool> churn_on{watcher};
    auto churn = std::async(std::launch::async, [&] {
      for (int i = 0; churn_on && i < 50; ++i) {
        if (i % 2 == 0) {
          vtsim::add_reader(READER_B);
          vtsim::insert_card(READER_B, vtsim::token::create({}));
        } else {
          vtsim::remove_reader(READER_B);
        }
        std::this_thread::sleep_for(5ms);
      }
    });
    std::this_thread::sleep_for(50ms);  // the operation is at the card

    auto finalize = std::async(std::launch::async, [&] { return f->C_Finalize(nullptr); });
    ASSERT_EQ(finalize.wait_for(20s), std::future_status::ready) << "C_Finalize returns";
    EXPECT_EQ(finalize.get(), CKR_OK);
    churn_on = false;
    churn.get();
    ASSERT_EQ(wait.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(wait.get().rv, CKR_CRYPTOKI_NOT_INITIALIZED);
    ASSERT_EQ(operation.wait_for(10s), std::future_status::ready);
    (void)operation.get();  // ran to its end before the token went
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }, 2s))
        << thread_count() << " threads, " << threads_before << " before";

    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    ASSERT_EQ(m->M_CancelWaitForSlotEvent(1), CKR_OK);
    vtsim::reset_all();
  }
}

// Every call that names a slot finds the token in its reader right after
// C_Initialize, as the first C_GetSlotList would.
TEST_F(SlotEvents, ACallNamingASlotEnumeratesFirst) {
  struct call {
    const char* what;
    std::function<bool(CK_FUNCTION_LIST*)> works;
  };
  const call calls[] = {
      {"C_OpenSession",
       [](CK_FUNCTION_LIST* fl) {
         CK_SESSION_HANDLE h = 0;
         return fl->C_OpenSession(0, CKF_SERIAL_SESSION, nullptr, nullptr, &h) == CKR_OK;
       }},
      {"C_GetSlotInfo",
       [](CK_FUNCTION_LIST* fl) {
         CK_SLOT_INFO info{};
         return fl->C_GetSlotInfo(0, &info) == CKR_OK && (info.flags & CKF_TOKEN_PRESENT);
       }},
      {"C_GetTokenInfo",
       [](CK_FUNCTION_LIST* fl) {
         CK_TOKEN_INFO info{};
         return fl->C_GetTokenInfo(0, &info) == CKR_OK;
       }},
      {"C_GetMechanismList",
       [](CK_FUNCTION_LIST* fl) {
         CK_ULONG n = 0;
         return fl->C_GetMechanismList(0, nullptr, &n) == CKR_OK && n > 0;
       }},
  };
  for (const call& c : calls) {
    SCOPED_TRACE(c.what);
    insert(READER_A);
    EXPECT_TRUE(c.works(f));
    EXPECT_EQ(slot_list(), std::vector<CK_SLOT_ID>{0});
    CK_SLOT_ID slot = 99;
    EXPECT_EQ(poll(slot), CKR_NO_EVENT) << "the same first enumeration: no event";
    TearDown();
    SetUp();
  }
}

TEST_F(SlotEvents, AResetCardLogsTheTokenOut) {
  insert(READER_A);
  const CK_SLOT_ID slot = only_slot();
  format_with_user_pin(slot);
  const CK_SESSION_HANDLE h = open(slot);
  ASSERT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);
  tmpl secret = data_object("secret", 40);
  secret.flag(CKA_PRIVATE, true);
  CK_OBJECT_HANDLE o = 0;
  ASSERT_EQ(f->C_CreateObject(h, secret.data(), secret.size(), &o), CKR_OK);

  ASSERT_TRUE(vtsim::reset_card(READER_A));  // another application
  CK_TOKEN_INFO info{};
  EXPECT_EQ(f->C_GetTokenInfo(slot, &info), CKR_OK) << "the command is sent again after the reconnect";
  EXPECT_EQ(state(h), CKS_RW_PUBLIC_SESSION);
  EXPECT_TRUE(find_data(h).empty()) << "the private object went with the login";
  EXPECT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK) << "and a new login brings it back";
  EXPECT_EQ(find_data(h).size(), 1u);
}

TEST_F(SlotEvents, ASwappedCardIsARemovalAndAnInsertion) {
  ASSERT_EQ(m->M_CancelWaitForSlotEvent(0), CKR_OK);  // only the call itself can notice
  insert(READER_A);
  const CK_SLOT_ID slot = only_slot();
  format_with_user_pin(slot);
  const CK_SESSION_HANDLE h = open(slot);
  ASSERT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);

  vtsim::remove_card(READER_A);
  vtsim::insert_card(READER_A, vtsim::token::create({.serial = "SWAPPED000000001"}));
  std::uint8_t random[40];
  EXPECT_NE(f->C_GenerateRandom(h, random, sizeof random), CKR_OK) << "not sent to the other card";
  CK_SESSION_INFO si{};
  EXPECT_EQ(f->C_GetSessionInfo(h, &si), CKR_SESSION_HANDLE_INVALID) << "closed with the old token";
  EXPECT_EQ(slot_list(), std::vector<CK_SLOT_ID>{slot});
  CK_SLOT_ID event = 99;
  EXPECT_EQ(poll(event), CKR_OK);
  EXPECT_EQ(event, slot) << "removal and insertion in one slot are one event";
  EXPECT_EQ(state(open(slot)), CKS_RW_PUBLIC_SESSION) << "nobody logged in on the new card";
}

// A token pulled in the middle of a chunked file write or of a login: the
// call fails, and once the token is back its files are as they were.
TEST_F(SlotEvents, APullInTheMiddleOfAnOperationLeavesTheCardUsable) {
  struct pull_case {
    const char* what;
    vtsim::pull_plan plan;
    bool during_login;
  };
  const pull_case cases[] = {
      {"second chunk of a write, not run", {.ins = INS_UPDATE_BINARY, .skip = 1}, false},
      {"third chunk of a write, run but unanswered", {.ins = INS_UPDATE_BINARY, .skip = 2, .executed = true}, false},
      {"login", {.ins = ins::VERIFY_PIN}, true},
  };
  for (const pull_case& c : cases) {
    SCOPED_TRACE(c.what);
    auto token = insert(READER_A);
    format_with_user_pin(only_slot());
    CK_SESSION_HANDLE h = open(0);
    tmpl kept = data_object("kept", 3000);
    CK_OBJECT_HANDLE o = 0;
    ASSERT_EQ(f->C_CreateObject(h, kept.data(), kept.size(), &o), CKR_OK);
    const auto kept_value = value_of(h, o);

    ASSERT_TRUE(vtsim::pull_card_during(READER_A, c.plan));
    tmpl big = data_object("big", 5000);
    const CK_RV rv = c.during_login ? login(h, CKU_USER, USER_PIN)
                                    : f->C_CreateObject(h, big.data(), big.size(), &o);
    EXPECT_TRUE(rv == CKR_DEVICE_REMOVED || rv == 1) << std::hex << rv;
    ASSERT_TRUE(eventually([&] { return !token_present(0); }));

    vtsim::insert_card(READER_A, token);
    ASSERT_TRUE(eventually([&] { return token_present(0); }));
    h = open(0);
    const auto found = find_data(h);
    ASSERT_EQ(found.size(), 1u) << "only the object that was complete";
    EXPECT_EQ(value_of(h, found[0]), kept_value);
    EXPECT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);
    EXPECT_EQ(f->C_CreateObject(h, big.data(), big.size(), &o), CKR_OK) << "and the card takes new files";
    EXPECT_EQ(find_data(h).size(), 2u);

    TearDown();
    SetUp();
  }
}

}  // namespace
}  // namespace vt::test
