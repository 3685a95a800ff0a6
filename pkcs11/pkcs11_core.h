// Pkcs11Core: the one per-process object behind every export. It owns the
// token manager (token list, slot events) and the session manager (session
// list), and the flags the slot-event functions share.
#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <memory>
#include <mutex>

#include "pkcs11/slots/pkcs11_session_mgr.h"
#include "pkcs11/slots/pkcs11_token_mgr.h"

namespace vt {

class slot_watcher;

class Pkcs11Core {
 public:
  Pkcs11Core();
  // Run only by the module's end, after an unload that found nothing left
  // running in the library.
  ~Pkcs11Core();
  Pkcs11Core(const Pkcs11Core&) = delete;
  Pkcs11Core& operator=(const Pkcs11Core&) = delete;

  pkcs11_token_mgr& token_mgr() noexcept { return tokens_; }
  pkcs11_session_mgr& session_mgr() noexcept { return sessions_; }

  // Set by C_Finalize so that a blocking C_WaitForSlotEvent ends.
  std::atomic<bool>& wait_cancel() noexcept { return wait_cancel_; }
  // Whether C_WaitForSlotEvent waits through the slot watcher (M_CancelWaitForSlotEvent).
  std::atomic<bool>& watcher_enabled() noexcept { return watcher_enabled_; }

  // C_Initialize, after the library's part.
  void initialize();
  // C_Finalize, once the library is marked uninitialised and before its lock
  // goes: ends blocking waits, stops the slot-event notifier and the slot
  // watcher (both have ended when it returns), then, under the library lock
  // (so that a call still running in another thread finishes first),
  // discards every session (with its operations and searches) and token.
  void finalize();

  // The module's unload (dlclose), or the process's exit without
  // C_Finalize: later calls are refused (core_gone); on POSIX the slot
  // watcher and the notifier stop and the calls of other threads finish, as
  // for C_Finalize, and then the sessions, tokens and reader connections go.
  // Whatever is held up longer than half a second is left as it is. True
  // when nothing runs in the library any more (the core may then go).
  bool unload() noexcept;

  // Starts the slot watcher unless one exists or the library is not
  // initialised.
  void start_watcher();
  // Server of C_WaitForSlotEvent (flags already checked).
  CK_RV wait_for_slot_event(CK_FLAGS flags, CK_SLOT_ID_PTR slot);

  // In a forked child: starts from an empty core without touching anything
  // the parent's tokens and sessions still use.
  void forget_after_fork() noexcept;

 private:
  // The token manager discards the sessions of a token it removes. The
  // destructor and finalize() clear the sessions before the tokens whose
  // objects their operations may use.
  pkcs11_session_mgr sessions_;
  pkcs11_token_mgr tokens_;
  std::atomic<bool> wait_cancel_{false};
  std::atomic<bool> watcher_enabled_{true};
  // The watcher's control record; the mutex orders its start and stop.
  std::mutex watcher_mutex_;
  std::unique_ptr<slot_watcher> watcher_;
};

Pkcs11Core& core() noexcept;

// True once the module is unloading: at dlclose, or at process exit while
// the module is still loaded. An application's exit handler that runs after
// that (registered before the module was loaded) must find nothing to walk.
bool core_gone() noexcept;

}  // namespace vt
