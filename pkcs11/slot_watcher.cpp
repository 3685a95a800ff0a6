#include "pkcs11/slot_watcher.h"

#include <chrono>

#include "device/card_event_wait.h"
#include "pkcs11/pkcs11_call.h"

namespace vt {
namespace {

constexpr int STOP_POLLS = 10;
constexpr auto STOP_POLL = std::chrono::milliseconds(100);

// Under the library lock, and only while the library is initialised: once
// C_Finalize has cleared the flag no lock is taken any more, and a rescan
// would run beside the calls it is meant to keep apart from.
CK_RV rescan_locked(Pkcs11Core& core) {
  return call::locked([&] {
    if (call::uninitialised()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    return core.token_mgr().rescan();
  });
}

}  // namespace

std::unique_ptr<slot_watcher> slot_watcher::start(Pkcs11Core& core) {
  std::unique_ptr<slot_watcher> w(new slot_watcher(core));
  w->thread_ = platform::thread::start([self = w.get()] { self->body(); });
  if (!w->thread_) return nullptr;
  return w;
}

slot_watcher::~slot_watcher() { stop(); }

void slot_watcher::body() {
  card_event_waiter waiter;
  while (running_ == 1) {
    int kind = 0;
    if (wait_for_card_event(waiter, kind) != 0) break;
    if (running_ == 0) break;
    // A change, or a watch run that ended on an error of its own (the
    // notifier starts the next one by itself): either way the readers may
    // have changed meanwhile.
    (void)rescan_locked(core_);
  }
}

void slot_watcher::stop() {
  running_ = 0;
  if (!thread_) return;
  for (int i = 0; i < STOP_POLLS && !thread_->wait_for_exit(STOP_POLL); ++i) {
  }
  // Every wait of the thread ends once the notifier is shut, and a rescan
  // ends by itself: the join cannot hang, and nothing is left running.
  thread_.reset();
}

bool slot_watcher::ended_within(std::chrono::milliseconds limit) {
  running_ = 0;
  return !thread_ || thread_->wait_for_exit(limit);
}

CK_RV slot_watcher::pass(Pkcs11Core& core) {
  int kind = 0;
  if (wait_for_card_event(kind) != 0) return 1;
  if (kind == CARD_EVENT_STOPPED) return 1;
  (void)rescan_locked(core);
  return CKR_OK;
}

void slot_watcher::forget_after_fork() noexcept { (void)thread_.release(); }

}  // namespace vt
