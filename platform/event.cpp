/*
 * Builds the event from a flag guarded by a mutex and a condition variable. Waiters test the flag
 * under the lock; an automatic event clears it there, so each set() lets only one waiter through.
 */
#include "platform/event.h"

namespace vt::platform {

event::event(reset_mode mode, bool initially_set) : mode_(mode), set_(initially_set) {}

void event::set() {
  {
    std::lock_guard lock(m_);
    set_ = true;
  }
  // Manual reset wakes every waiter, since the flag stays set for all of them.
  if (mode_ == reset_mode::manual)
    cv_.notify_all();
  else
    cv_.notify_one();
}

void event::reset() {
  std::lock_guard lock(m_);
  set_ = false;
}

void event::wait() {
  std::unique_lock lock(m_);
  cv_.wait(lock, [this] { return set_; });
  if (mode_ == reset_mode::automatic) set_ = false;
}

bool event::wait(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_);
  if (!cv_.wait_for(lock, timeout, [this] { return set_; })) return false;
  if (mode_ == reset_mode::automatic) set_ = false;
  return true;
}

}  // namespace vt::platform
