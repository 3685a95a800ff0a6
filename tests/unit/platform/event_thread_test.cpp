/*
 * Tests the platform thread and event: a thread can be awaited with a timeout and ends even if its
 * body throws; a manual event stays set until reset, while an automatic one wakes a single wait.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/event.h"
#include "platform/thread.h"

namespace vt::platform {
namespace {

using namespace std::chrono_literals;

TEST(Thread, EndCanBeAwaitedWithATimeOut) {
  event go;
  std::atomic<bool> ran{false};
  auto t = thread::start([&] {
    go.wait();
    ran = true;
  });
  ASSERT_TRUE(t);
  // The body blocks on go, so this short wait must time out.
  EXPECT_FALSE(t->wait_for_exit(20ms));
  EXPECT_TRUE(t->running());
  go.set();
  EXPECT_TRUE(t->wait_for_exit(5s));
  EXPECT_TRUE(ran);
  EXPECT_FALSE(t->running());
}

TEST(Thread, BodyThatThrowsStillEnds) {
  auto t = thread::start([] { throw 42; });
  ASSERT_TRUE(t);
  EXPECT_TRUE(t->wait_for_exit(5s));
}

TEST(Event, AutoResetWakesOnceManualStaysSet) {
  event manual(event::reset_mode::manual, true);
  EXPECT_TRUE(manual.wait(0ms));
  EXPECT_TRUE(manual.wait(0ms));
  manual.reset();
  EXPECT_FALSE(manual.wait(0ms));

  event automatic(event::reset_mode::automatic);
  automatic.set();
  EXPECT_TRUE(automatic.wait(0ms));
  // The previous wait consumed the automatic event's signal.
  EXPECT_FALSE(automatic.wait(0ms));
}

}  // namespace
}  // namespace vt::platform
