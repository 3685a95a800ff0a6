// Pkcs11Core: the one per-process object behind every export. It owns the
// token manager (token list, slot events) and the session manager (session
// list), and the flags the slot-event functions share.
#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>

#include "pkcs11/slots/pkcs11_session_mgr.h"
#include "pkcs11/slots/pkcs11_token_mgr.h"

namespace vt {

class Pkcs11Core {
 public:
  Pkcs11Core();
  ~Pkcs11Core();
  Pkcs11Core(const Pkcs11Core&) = delete;
  Pkcs11Core& operator=(const Pkcs11Core&) = delete;

  pkcs11_token_mgr& token_mgr() noexcept { return tokens_; }
  pkcs11_session_mgr& session_mgr() noexcept { return sessions_; }

  // Set by C_Finalize so that a blocking C_WaitForSlotEvent ends.
  std::atomic<bool>& wait_cancel() noexcept { return wait_cancel_; }
  // Whether C_WaitForSlotEvent waits through the slot watcher (M_CancelWaitForSlotEvent).
  std::atomic<bool>& watcher_enabled() noexcept { return watcher_enabled_; }

  // C_Finalize, after the library lock is gone: ends blocking waits and
  // discards every session (with its operations and searches) and token.
  void finalize();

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
};

Pkcs11Core& core() noexcept;

}  // namespace vt
