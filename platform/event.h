// event: a signal threads of one process wait for, like a Win32 event.
// A manual-reset event stays set until reset(); an auto-reset event wakes one
// waiter and clears itself.
#pragma once

#include <chrono>
#include <condition_variable>
#include <mutex>

namespace vt::platform {

class event {
 public:
  enum class reset_mode { manual, automatic };
  explicit event(reset_mode mode = reset_mode::manual, bool initially_set = false);

  void set();
  void reset();
  // Waits until the event is set; an auto-reset event is cleared on return.
  void wait();
  // As wait(), at most `timeout`; false when the time ran out.
  bool wait(std::chrono::milliseconds timeout);

 private:
  std::mutex m_;
  std::condition_variable cv_;
  const reset_mode mode_;
  bool set_;
};

}  // namespace vt::platform
