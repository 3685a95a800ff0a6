// The slot-event notifier against the simulator's readers: what its watch
// loop reports for cards and readers coming and going and for the PC/SC
// service going away, how its reports reach a waiting thread, and its stop.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "device/CSmartCardConnectionNotifier.h"
#include "device/card_event_wait.h"
#include "platform/mailbox.h"
#include "simulator/vtsim/control.h"

namespace vt {
namespace {

using namespace std::chrono_literals;

constexpr char TOKEN_A[] = "KorvexCryptoFIPS Token A 00 00";
constexpr char TOKEN_B[] = "KorvexCryptoFIPS Token B 00 00";
constexpr char FOREIGN[] = "Other Vendor Reader 00 00";

struct report {
  int kind;
  std::string reader;
  bool operator==(const report&) const = default;
};

std::ostream& operator<<(std::ostream& os, const report& r) { return os << "{" << r.kind << ", " << r.reader << "}"; }

// Records the notifier's reports.
class recorder : public ISmartCardConnectionNotifierRef {
 public:
  void on_card_event(int kind, const char* reader, const char*, const unsigned char*, unsigned long) override {
    {
      std::lock_guard lock(m_);
      reports_.push_back({kind, reader ? reader : ""});
    }
    cv_.notify_all();
  }
  // The reports so far once there are at least `n` (or after 10 s).
  std::vector<report> at_least(std::size_t n) {
    std::unique_lock lock(m_);
    cv_.wait_for(lock, 10s, [&] { return reports_.size() >= n; });
    return reports_;
  }
  std::vector<report> take(std::size_t n) {
    auto r = at_least(n);
    std::lock_guard lock(m_);
    reports_.clear();
    return r;
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  std::vector<report> reports_;
};

class Notifier : public ::testing::Test {
 protected:
  void SetUp() override { vtsim::reset_all(); }
  void TearDown() override {
    notifier.stop();
    vtsim::reset_all();
  }
  void insert(const char* reader) {
    vtsim::add_reader(reader);
    vtsim::insert_card(reader, vtsim::token::create({}));
  }
  // The notifier is in its endless wait.
  static void settled() {
    for (int i = 0; i < 1000 && vtsim::status_waiters() == 0; ++i) std::this_thread::sleep_for(10ms);
  }

  recorder events;
  CSmartCardConnectionNotifier notifier{&events};
};

TEST_F(Notifier, ReportsCardsAndReadersComingAndGoing) {
  insert(TOKEN_A);
  vtsim::add_reader(FOREIGN);
  ASSERT_EQ(notifier.start(), CSmartCardConnectionNotifier::S_OK_RESULT);
  EXPECT_EQ(notifier.start(), CSmartCardConnectionNotifier::E_FAIL_RESULT) << "one thread at a time";
  EXPECT_EQ(events.take(1), (std::vector<report>{{0, TOKEN_A}})) << "a card already there is an insertion";
  settled();

  vtsim::insert_card(FOREIGN, vtsim::token::create({}));
  EXPECT_EQ(events.take(1), (std::vector<report>{{0, FOREIGN}})) << "every reader is watched";
  vtsim::remove_card(TOKEN_A);
  EXPECT_EQ(events.take(1), (std::vector<report>{{2, TOKEN_A}}));
  insert(TOKEN_B);
  EXPECT_EQ(events.take(1), (std::vector<report>{{0, TOKEN_B}})) << "a reader plugged in with its card";
  settled();
  vtsim::remove_reader(TOKEN_B);
  EXPECT_EQ(events.take(1), (std::vector<report>{{2, TOKEN_B}})) << "a reader unplugged with its card";
  settled();
  vtsim::add_reader(TOKEN_B);  // back, empty: it left the table and comes back unaware
  vtsim::insert_card(TOKEN_B, vtsim::token::create({}));
  EXPECT_EQ(events.take(1), (std::vector<report>{{0, TOKEN_B}}));
}

// A card taken out and put back before the wait looks again: the reader's
// event count tells, and both are reported.
TEST_F(Notifier, ACardOutAndBackBetweenTwoLooksIsARemovalAndAnInsertion) {
  insert(TOKEN_A);
  ASSERT_EQ(notifier.start(), CSmartCardConnectionNotifier::S_OK_RESULT);
  ASSERT_EQ(events.take(1).size(), 1u);
  settled();
  // Both changes under one look: the registry is locked by the wait until
  // it is woken, so they land together.
  auto card = vtsim::remove_card(TOKEN_A);
  vtsim::insert_card(TOKEN_A, card);
  auto seen = events.take(1);
  if (seen.size() == 1 && seen[0].kind == 2) {
    seen.push_back(events.take(1).front());  // seen one at a time after all
  }
  EXPECT_EQ(seen, (std::vector<report>{{2, TOKEN_A}, {0, TOKEN_A}}));
}

TEST_F(Notifier, TheServiceGoingAwayRemovesEveryCardAndItsReturnIsWatched) {
  insert(TOKEN_A);
  insert(TOKEN_B);
  ASSERT_EQ(notifier.start(), CSmartCardConnectionNotifier::S_OK_RESULT);
  ASSERT_EQ(events.take(2).size(), 2u);
  settled();

  vtsim::stop_service();
  auto gone = events.take(3);  // every table entry, the plug-and-play one too
  std::vector<report> removed;
  for (const report& r : gone)
    if (r.reader.find("KorvexCryptoFIPS") != std::string::npos) removed.push_back(r);
  EXPECT_EQ(removed, (std::vector<report>{{2, TOKEN_A}, {2, TOKEN_B}}));
  for (const report& r : gone) EXPECT_EQ(r.kind, 2);

  vtsim::start_service();
  EXPECT_EQ(events.take(2), (std::vector<report>{{0, TOKEN_A}, {0, TOKEN_B}})) << "a new context, a fresh table";
  settled();
  vtsim::remove_card(TOKEN_A);
  EXPECT_EQ(events.take(1), (std::vector<report>{{2, TOKEN_A}}));
}

TEST_F(Notifier, StopEndsTheEndlessWaitAndReportsTheEnd) {
  EXPECT_EQ(notifier.stop(), CSmartCardConnectionNotifier::E_FAIL_RESULT) << "no thread yet";
  ASSERT_EQ(notifier.start(), CSmartCardConnectionNotifier::S_OK_RESULT);
  settled();
  auto stopped = std::async(std::launch::async, [&] { return notifier.stop(); });
  ASSERT_EQ(stopped.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(stopped.get(), CSmartCardConnectionNotifier::S_OK_RESULT);
  EXPECT_FALSE(notifier.thread_running());
  EXPECT_EQ(events.take(1), (std::vector<report>{{3, ""}}));
  ASSERT_EQ(notifier.start(), CSmartCardConnectionNotifier::S_OK_RESULT) << "and it can start again";
}

TEST_F(Notifier, ManyReadersAreAllWatched) {
  constexpr int N = 14;  // more than the nine readers beside the pseudo-reader of a fixed table
  ASSERT_EQ(notifier.start(), CSmartCardConnectionNotifier::S_OK_RESULT);
  settled();
  std::vector<std::string> names;
  for (int i = 0; i < N; ++i) {
    names.push_back("KorvexCryptoFIPS Token " + std::to_string(i) + " 00 00");
    vtsim::add_reader(names.back());
  }
  settled();
  for (const auto& n : names) vtsim::insert_card(n, vtsim::token::create({}));
  EXPECT_EQ(events.at_least(N).size(), static_cast<std::size_t>(N));
}

// wait_for_card_event: the messages of our readers reach the waiting thread
// as kinds 1 and 2 (another vendor's reader posts nothing), and shutting the
// notifier ends the wait with kind 3.
TEST(CardEventWait, OurReadersReachTheWaiterUntilShutdown) {
  vtsim::reset_all();
  card_events_open();
  vtsim::add_reader(FOREIGN);
  vtsim::insert_card(FOREIGN, vtsim::token::create({}));
  vtsim::add_reader(TOKEN_A);
  std::vector<int> kinds;
  auto waiter = std::async(std::launch::async, [&] {
    for (;;) {
      int kind = 0;
      if (wait_for_card_event(kind) != 0) return 1;
      kinds.push_back(kind);
      if (kind == CARD_EVENT_STOPPED) return 0;
    }
  });
  for (int i = 0; i < 1000 && vtsim::status_waiters() == 0; ++i) std::this_thread::sleep_for(10ms);
  vtsim::insert_card(TOKEN_A, vtsim::token::create({}));
  std::this_thread::sleep_for(300ms);
  vtsim::remove_card(TOKEN_A);
  std::this_thread::sleep_for(300ms);
  card_events_shut();
  ASSERT_EQ(waiter.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(waiter.get(), 0);
  EXPECT_EQ(kinds, (std::vector<int>{CARD_EVENT_INSERTED, CARD_EVENT_REMOVED, CARD_EVENT_STOPPED}));
  int kind = 0;
  EXPECT_EQ(wait_for_card_event(kind), 1) << "no new notifier once shut";
  vtsim::reset_all();
}

}  // namespace
}  // namespace vt
