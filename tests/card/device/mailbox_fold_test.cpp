// The POSIX mailbox folds a message into an equal one queued last (a Windows
// window queue keeps both: tests/unit/platform/win32/mailbox_win32_test.cpp).
#include <gtest/gtest.h>

#include <future>
#include <vector>

#include "platform/mailbox.h"

namespace vt {
namespace {

TEST(Mailbox, HandsMessagesOverInOrderAndFoldsRepeats) {
  auto box = platform::mailbox::create("scardwindowtest_1");
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->post(0x463));
  EXPECT_FALSE(box->post(0x467));
  auto poster = std::async(std::launch::async, [&] {
    return box->post(platform::mailbox::CARD_INSERTED) && box->post(platform::mailbox::CARD_INSERTED) &&
           box->post(platform::mailbox::CARD_REMOVED) && box->post(platform::mailbox::WATCHER_STOPPED);
  });
  EXPECT_TRUE(poster.get());
  std::vector<unsigned> got;
  for (unsigned m = 0; got.size() < 3 && box->take(m);) got.push_back(m);
  EXPECT_EQ(got, (std::vector<unsigned>{0x464, 0x465, 0x466})) << "the repeated insertion adds nothing";
}

}  // namespace
}  // namespace vt
