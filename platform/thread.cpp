/*
 * Runs a body on a std::thread and sets a manual-reset event once the body returns or throws.
 * wait_for_exit and running read that event, and the destructor joins.
 */
#include "platform/thread.h"

#include <system_error>
#include <utility>

namespace vt::platform {

std::unique_ptr<thread> thread::start(std::function<void()> body) {
  std::unique_ptr<thread> t(new (std::nothrow) thread());
  if (!t) return nullptr;
  try {
    // The destructor joins before any member goes, so self stays valid for the whole run.
    t->t_ = std::thread([self = t.get(), body = std::move(body)] {
      try {
        body();
      } catch (...) {
        // A background body has nobody to report to; it just ends.
      }
      self->done_.set();
    });
  } catch (const std::system_error&) {
    // std::thread throws when the system cannot start a thread; t is freed and null comes back.
    return nullptr;
  }
  return t;
}

thread::~thread() {
  if (t_.joinable()) t_.join();
}

bool thread::wait_for_exit(std::chrono::milliseconds timeout) { return done_.wait(timeout); }

// A zero time-out only polls the event.
bool thread::running() { return !done_.wait(std::chrono::milliseconds(0)); }

void sleep_ms(unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

void yield() noexcept { std::this_thread::yield(); }

}  // namespace vt::platform
