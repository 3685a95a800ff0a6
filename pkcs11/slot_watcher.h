// slot_watcher: the background thread that keeps the token list in step with
// the readers. It waits for the slot-event notifier's reports without the
// library lock and rescans the readers under it after each one.
#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <chrono>
#include <memory>

#include "platform/thread.h"

namespace vt {

class Pkcs11Core;

class slot_watcher {
 public:
  // The record is complete before its thread reads it; null when the thread
  // cannot be made (a later trigger tries again).
  static std::unique_ptr<slot_watcher> start(Pkcs11Core& core);
  // Ends the thread (stop()).
  ~slot_watcher();
  slot_watcher(const slot_watcher&) = delete;
  slot_watcher& operator=(const slot_watcher&) = delete;

  // Clears the running flag: the thread ends at its next report, among them
  // the stop report the notifier's shutdown sends.
  void request_stop() noexcept { running_ = 0; }
  // Clears the running flag and returns once the thread has ended. The
  // notifier must have been shut first, so that its wait returns.
  void stop();
  // Clears the running flag; whether the thread has ended within `limit`
  // (at unload, where a thread held up by an application's lock must not
  // hold up the exit).
  bool ended_within(std::chrono::milliseconds limit);

  // One pass of the loop in the calling thread (C_WaitForSlotEvent without
  // the watcher): wait for the next report and rescan after a reader change.
  // 0 after a change, 1 after a stop report or when the wait cannot be set up.
  static CK_RV pass(Pkcs11Core& core);

  // In a forked child: the thread is the parent's; forget it without waiting.
  void forget_after_fork() noexcept;

 private:
  explicit slot_watcher(Pkcs11Core& core) : core_(core) {}
  void body();

  std::atomic<int> running_{1};
  Pkcs11Core& core_;
  std::unique_ptr<platform::thread> thread_;
};

}  // namespace vt
