#include "pkcs11/pkcs11_core.h"

#include <atomic>
#include <chrono>
#include <new>

#include "device/card_event_wait.h"
#include "device/device_registry.h"
#include "pkcs11/pkcs11_call.h"
#include "pkcs11/pkcs11_library.h"
#include "pkcs11/slot_watcher.h"
#include "platform/process.h"

namespace vt {
namespace {

void drop_inherited_state() noexcept {
  if (core_gone()) return;  // a fork during exit, after unload
  library().forget_after_fork();
  core().forget_after_fork();
}

// Constructed at load; destroyed only by the module's end, once nothing runs
// in it any more: at unload, and at exit without C_Finalize, threads and
// calls still under way may read them, and an application's exit handlers
// may call in after every destructor has run (core_gone turns them away).
// (pkcs11_library and the flag are trivially destructible.)
pkcs11_library the_library;
alignas(Pkcs11Core) unsigned char core_storage[sizeof(Pkcs11Core)];
Pkcs11Core* const the_core = new (core_storage) Pkcs11Core;
constinit std::atomic<bool> the_core_gone{false};

// The module's end: its destructor runs at dlclose, and at exit while the
// module is still loaded. Made at load, it is destroyed at exit only after
// the objects made later (the function-local statics made on first use):
// what unload and the threads it stops touch is therefore never destroyed.
struct module_end {
  module_end() = default;
  module_end(const module_end&) = delete;
  module_end& operator=(const module_end&) = delete;
  ~module_end() {
    if (!the_core->unload()) return;
    the_library.unload();
    the_core->~Pkcs11Core();
  }
} the_end;

// How long unload waits for the slot watcher and for calls of other threads
// before it leaves everything as it is.
constexpr auto UNLOAD_WAIT = std::chrono::milliseconds(500);

}  // namespace

pkcs11_library& library() noexcept { return the_library; }
Pkcs11Core& core() noexcept { return *the_core; }
bool core_gone() noexcept { return the_core_gone.load(); }

// C_WaitForSlotEvent looks at the queue at least this often.
constexpr auto EVENT_POLL = std::chrono::milliseconds(300);

Pkcs11Core::Pkcs11Core() : tokens_(sessions_) {
  // PKCS#11: a child must call C_Initialize and then gets a library of its own.
  platform::on_fork_child(drop_inherited_state);
  tokens_.on_tokens_found([this] {
    if (watcher_enabled_) start_watcher();
  });
}

// The sessions go before the tokens whose objects their operations may use
// (the members would go the other way round).
Pkcs11Core::~Pkcs11Core() { sessions_.clear(); }

bool Pkcs11Core::unload() noexcept {
  the_core_gone = true;
  if (!platform::may_await_threads_at_unload()) {
    // Windows: the threads cannot be waited for here. Without C_Finalize
    // what they might still use stays as it is; after it, the (empty) core
    // may go when no call is inside.
    if (watcher_) {
      (void)watcher_.release();
      return false;
    }
    return library().calls_left_within(std::chrono::milliseconds(0));
  }
  // What C_Finalize does, for an application that did not call it: blocked
  // waits end, the notifier and the slot watcher stop, calls of other
  // threads finish (new ones are refused), and the sessions and tokens go
  // with their reader connections.
  wait_cancel_ = true;
  tokens_.wake_waiters();
  std::unique_ptr<slot_watcher> watcher;
  {
    std::lock_guard lock(watcher_mutex_);
    watcher = std::move(watcher_);
  }
  if (watcher) watcher->request_stop();
  card_events_shut();
  bool quiet = true;
  if (watcher && !watcher->ended_within(UNLOAD_WAIT)) {
    // Held up inside a call (an application's lock that never comes free):
    // it keeps what it may still use, and so does everything else.
    (void)watcher.release();
    quiet = false;
  }
  watcher.reset();
  if (!library().calls_left_within(UNLOAD_WAIT) || !quiet) return false;
  sessions_.clear();
  tokens_.clear();
  release_devices();
  card_events_release();
  return true;
}

void Pkcs11Core::initialize() {
  wait_cancel_ = false;
  card_events_open();
}

void Pkcs11Core::finalize() {
  wait_cancel_ = true;
  tokens_.wake_waiters();
  std::unique_ptr<slot_watcher> watcher;
  {
    std::lock_guard lock(watcher_mutex_);
    watcher = std::move(watcher_);
  }
  // The watcher is told first, so that the stop report of the notifier's
  // shutdown ends it instead of making it wait again.
  if (watcher) watcher->request_stop();
  card_events_shut();
  watcher.reset();
  // A wait just woken and a card operation still running leave first; then
  // nothing else is inside. PKCS#11 makes every session handle invalid here:
  // the sessions go first, with their operations and searches, then the
  // tokens with their readers.
  library().wait_for_calls();
  sessions_.clear();
  tokens_.clear();
}

void Pkcs11Core::start_watcher() {
  std::lock_guard lock(watcher_mutex_);
  if (watcher_ || !library().initialised()) return;
  watcher_ = slot_watcher::start(*this);
}

CK_RV Pkcs11Core::wait_for_slot_event(CK_FLAGS flags, CK_SLOT_ID_PTR slot) {
  // Only under the library lock: once C_Finalize has cleared the flag no
  // lock is taken, and the queue is left alone.
  const auto take = [&] {
    CK_SLOT_ID taken = pkcs11_token_mgr::no_event;
    (void)call::locked([&] {
      if (!call::uninitialised()) taken = tokens_.take_event();
      return CKR_OK;
    });
    return taken;
  };
  if (core_gone()) return CKR_CRYPTOKI_NOT_INITIALIZED;

  if (flags & CKF_DONT_BLOCK) {
    start_watcher();
    const CK_SLOT_ID taken = take();
    if (taken == pkcs11_token_mgr::no_event) return CKR_NO_EVENT;
    *slot = taken;
    return CKR_OK;
  }

  if (!watcher_enabled_) {
    // Without the watcher: one pass of its loop in this thread.
    const CK_RV pass = slot_watcher::pass(*this);
    const CK_SLOT_ID taken = take();
    if (taken != pkcs11_token_mgr::no_event) {
      *slot = taken;
      return CKR_OK;
    }
    return library().initialised() ? pass : CKR_CRYPTOKI_NOT_INITIALIZED;
  }

  start_watcher();
  const auto ending = [this] { return wait_cancel_ || !library().initialised() || core_gone(); };
  for (;;) {
    // Read before the look, so that an event recorded after it ends the sleep.
    const std::uint64_t seen = tokens_.event_count();
    const CK_SLOT_ID taken = take();
    if (taken != pkcs11_token_mgr::no_event) {
      *slot = taken;
      return CKR_OK;
    }
    if (ending()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    tokens_.wait_for_event(seen, EVENT_POLL);
    if (ending()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  }
}

void Pkcs11Core::forget_after_fork() noexcept {
  if (watcher_) watcher_->forget_after_fork();
  (void)watcher_.release();
  card_events_forget_after_fork();
  sessions_.forget_all();
  tokens_.forget_all();
  wait_cancel_ = false;
  watcher_enabled_ = true;
}

}  // namespace vt
