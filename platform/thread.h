// thread: a background thread whose end can be awaited with a time-out.
//
// start() returns null when the system cannot create the thread. The
// destructor waits for the thread to end: a thread is never left running past
// its owner. Tell the body to stop (an event, a flag) before destroying.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "platform/event.h"

namespace vt::platform {

class thread {
 public:
  static std::unique_ptr<thread> start(std::function<void()> body);
  ~thread();
  thread(const thread&) = delete;
  thread& operator=(const thread&) = delete;

  // True once the body has returned (or thrown, which ends the thread too).
  bool wait_for_exit(std::chrono::milliseconds timeout);
  [[nodiscard]] bool running();

 private:
  thread() = default;
  event done_{event::reset_mode::manual};
  std::thread t_;
};

// The calling thread sleeps for `ms` milliseconds.
void sleep_ms(unsigned ms);
// The calling thread gives up the rest of its time slice.
void yield() noexcept;

}  // namespace vt::platform
