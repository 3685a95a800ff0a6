// The Windows mailbox: a hidden window of the owning thread, whose three
// messages reach that thread in order whichever thread posts them.
#include "platform/mailbox.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <future>
#include <string>
#include <vector>

namespace vt::platform {
namespace {

std::string box_name() { return "scardwindowtest_" + std::to_string(GetCurrentThreadId()); }

TEST(MailboxWin32, IsAHiddenWindowOfTheOwningThread) {
  const std::string name = box_name();
  for (int round = 0; round < 2; ++round) {  // the name is free again once the box is gone
    SCOPED_TRACE(round);
    auto box = mailbox::create(name);
    ASSERT_NE(box, nullptr);
    HWND window = FindWindowA(name.c_str(), name.c_str());
    ASSERT_NE(window, nullptr);
    EXPECT_FALSE(IsWindowVisible(window));
    EXPECT_EQ(GetWindowThreadProcessId(window, nullptr), GetCurrentThreadId());
    EXPECT_EQ(mailbox::current_thread_id(), GetCurrentThreadId());
    box.reset();
    EXPECT_EQ(FindWindowA(name.c_str(), name.c_str()), nullptr);
  }
}

TEST(MailboxWin32, TheThreeMessagesReachTheOwnerInOrder) {
  auto box = mailbox::create(box_name());
  ASSERT_NE(box, nullptr);
  EXPECT_FALSE(box->post(0x463));
  EXPECT_FALSE(box->post(0x467));
  // Another message of the window's queue is left alone.
  ASSERT_TRUE(PostMessageA(FindWindowA(box_name().c_str(), nullptr), WM_USER + 1, 0, 0));
  auto poster = std::async(std::launch::async, [&] {
    return box->post(mailbox::CARD_INSERTED) && box->post(mailbox::CARD_REMOVED) &&
           box->post(mailbox::CARD_INSERTED) && box->post(mailbox::WATCHER_STOPPED);
  });
  ASSERT_TRUE(poster.get());
  std::vector<unsigned> got;
  for (unsigned m = 0; got.size() < 4 && box->take(m);) got.push_back(m);
  EXPECT_EQ(got, (std::vector<unsigned>{0x464, 0x465, 0x464, 0x466}));
  MSG other{};
  EXPECT_TRUE(PeekMessageA(&other, nullptr, WM_USER + 1, WM_USER + 1, PM_REMOVE));
}

// A waiting owner sleeps in take() until another thread posts.
TEST(MailboxWin32, TakeWaitsForAPost) {
  std::promise<mailbox*> made;
  auto taken = std::async(std::launch::async, [&] {
    auto box = mailbox::create(box_name());
    made.set_value(box.get());
    unsigned m = 0;
    return box && box->take(m) ? m : 0u;
  });
  mailbox* box = made.get_future().get();
  ASSERT_NE(box, nullptr);
  EXPECT_EQ(taken.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_TRUE(box->post(mailbox::WATCHER_STOPPED));
  EXPECT_EQ(taken.get(), mailbox::WATCHER_STOPPED);
}

}  // namespace
}  // namespace vt::platform
