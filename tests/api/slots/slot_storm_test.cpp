// A storm of card insertions and removals and reader arrivals and departures
// while other threads run sessions and wait for slot events: nothing hangs or
// crashes, and at the end the slot list matches the readers.
#include <atomic>
#include <map>
#include <random>

#include "tests/api/slots/sim_fixture.h"
#include "tests/api/slots/slot_events_support.h"

namespace vt::test {
namespace {

constexpr int CYCLES = 120;
constexpr int SESSION_THREADS = 2;

// Short-lived sessions on whatever slots exist, with a card command each;
// errors are expected while tokens come and go.
void run_sessions(CK_FUNCTION_LIST* f, const std::atomic<bool>& stop, std::atomic<int>& calls) {
  while (!stop) {
    CK_ULONG n = 8;
    CK_SLOT_ID slots[8];
    if (f->C_GetSlotList(CK_TRUE, slots, &n) != CKR_OK) continue;
    for (CK_ULONG i = 0; i < n; ++i) {
      CK_SESSION_HANDLE h = 0;
      if (f->C_OpenSession(slots[i], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK)
        continue;
      std::uint8_t random[48];
      (void)f->C_GenerateRandom(h, random, sizeof random);
      CK_TOKEN_INFO info{};
      (void)f->C_GetTokenInfo(slots[i], &info);
      if (f->C_FindObjectsInit(h, nullptr, 0) == CKR_OK) {
        CK_OBJECT_HANDLE found[4];
        CK_ULONG count = 0;
        (void)f->C_FindObjects(h, found, 4, &count);
        (void)f->C_FindObjectsFinal(h);
      }
      (void)f->C_CloseSession(h);
      ++calls;
    }
  }
}

TEST_F(SimTest, SlotStormUnderRunningSessions) {
  const std::size_t threads_before = thread_count();
  const std::vector<std::string> readers = {READER_A, READER_B, "KorvexCryptoFIPS Token C 00 00",
                                            "Other Vendor Reader 00 00"};
  std::map<std::string, std::shared_ptr<vtsim::token>> cards;
  for (const std::string& r : readers) {
    cards[r] = vtsim::token::create({});
    vtsim::add_reader(r);
    vtsim::insert_card(r, cards[r]);
  }
  ASSERT_EQ(slot_list().size(), 3u);

  std::atomic<bool> stop{false};
  std::atomic<int> calls{0};
  std::atomic<int> events{0};
  std::vector<std::future<void>> workers;
  for (int i = 0; i < SESSION_THREADS; ++i)
    workers.push_back(std::async(std::launch::async, [&] { run_sessions(f, stop, calls); }));
  auto waiter = std::async(std::launch::async, [&] {
    for (;;) {
      CK_SLOT_ID slot = 0;
      const CK_RV rv = f->C_WaitForSlotEvent(0, &slot, nullptr);
      if (rv != CKR_OK) return rv;
      ++events;
    }
  });

  std::mt19937 random(14);
  for (int cycle = 0; cycle < CYCLES; ++cycle) {
    const std::string& r = readers[random() % readers.size()];
    const auto names = vtsim::reader_names();
    const bool listed = std::find(names.begin(), names.end(), r) != names.end();
    switch (random() % 3) {
      case 0:  // the card goes or comes back
        if (!listed) break;
        if (vtsim::card_in(r)) vtsim::remove_card(r);
        else vtsim::insert_card(r, cards[r]);
        break;
      case 1:  // the reader goes, or comes with its card
        if (listed) {
          vtsim::remove_reader(r);
        } else {
          vtsim::add_reader(r);
          vtsim::insert_card(r, cards[r]);
        }
        break;
      default:  // a reset by another application
        if (listed) vtsim::reset_card(r);
        break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(random() % 15));
  }
  stop = true;
  for (auto& w : workers) ASSERT_EQ(w.wait_for(60s), std::future_status::ready) << "a session thread hangs";

  // Everything back in place: every token of ours in its reader.
  for (const std::string& r : readers) {
    if (!vtsim::card_in(r)) {
      vtsim::add_reader(r);
      vtsim::insert_card(r, cards[r]);
    }
  }
  EXPECT_TRUE(eventually([&] { return slot_list().size() == 3; }, 20s)) << slot_list().size() << " slots";
  for (CK_SLOT_ID s : slot_list()) {
    CK_TOKEN_INFO info{};
    EXPECT_EQ(f->C_GetTokenInfo(s, &info), CKR_OK) << "slot " << s;
  }
  EXPECT_GT(calls.load(), 0);
  EXPECT_GT(events.load(), 0);

  ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }, 2s));
  ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);  // for the fixture's C_Finalize
}

}  // namespace
}  // namespace vt::test
