#include "platform/thread_exit.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace vt::platform {
namespace {

struct record {
  std::vector<int> order;
  std::thread::id thread;
};

// What a thread owns leaves with it: the hooks run in the ending thread, in
// the order they were registered, with the object still intact.
TEST(ThreadExit, HooksRunInTheEndingThreadInOrder) {
  auto* first = new std::vector<int>{1};
  record seen;
  std::thread::id worker_id;
  std::thread worker([&] {
    worker_id = std::this_thread::get_id();
    ASSERT_TRUE(at_thread_exit(
        [](void* p) {
          auto* r = static_cast<std::pair<record*, std::vector<int>*>*>(p);
          r->first->order.insert(r->first->order.end(), r->second->begin(), r->second->end());
          r->first->thread = std::this_thread::get_id();
          delete r->second;
          delete r;
        },
        new std::pair<record*, std::vector<int>*>(&seen, first)));
    ASSERT_TRUE(at_thread_exit([](void* p) { static_cast<record*>(p)->order.push_back(2); }, &seen));
    EXPECT_TRUE(seen.order.empty()) << "nothing runs before the thread ends";
  });
  worker.join();
  EXPECT_EQ(seen.order, (std::vector<int>{1, 2}));
  EXPECT_EQ(seen.thread, worker_id);
}

}  // namespace
}  // namespace vt::platform
