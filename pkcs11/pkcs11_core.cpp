#include "pkcs11/pkcs11_core.h"

#include <atomic>
#include <chrono>

#include "device/card_event_wait.h"
#include "pkcs11/pkcs11_call.h"
#include "pkcs11/pkcs11_library.h"
#include "pkcs11/slot_watcher.h"
#include "platform/process.h"

namespace vt {
namespace {

void drop_inherited_state() noexcept {
  library().forget_after_fork();
  core().forget_after_fork();
}

// Both live for the whole time the module is loaded; constructed in this
// order at load, destroyed in reverse at unload.
pkcs11_library the_library;
Pkcs11Core the_core;
// Trivially destructible, so still readable after every destructor has run.
constinit std::atomic<bool> the_core_gone{false};

}  // namespace

pkcs11_library& library() noexcept { return the_library; }
Pkcs11Core& core() noexcept { return the_core; }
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

// At unload the reader registry may already be gone: the tokens are deleted
// without disconnecting (C_Finalize disconnects them). A watcher left by an
// application that never called C_Finalize is not waited for.
Pkcs11Core::~Pkcs11Core() {
  the_core_gone = true;
  (void)watcher_.release();
  sessions_.clear();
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
  const auto take = [&] {
    CK_SLOT_ID taken = pkcs11_token_mgr::no_event;
    (void)call::locked([&] {
      taken = tokens_.take_event();
      return CKR_OK;
    });
    return taken;
  };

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
  const auto ending = [this] { return wait_cancel_ || !library().initialised(); };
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
