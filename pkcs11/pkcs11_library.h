// pkcs11_library: what C_Initialize sets up for the whole process: the
// initialised flag, the four lock callbacks in force and the library lock.
#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>

namespace vt {

class pkcs11_library {
 public:
  // C_Initialize and C_Finalize, library side (the core does the rest).
  // C_Finalize comes in two steps: begin_finalize checks the argument and the
  // state and marks the library uninitialised, keeping its lock for the
  // core's teardown; end_finalize then destroys the lock.
  CK_RV initialize(CK_VOID_PTR init_args);
  CK_RV begin_finalize(CK_VOID_PTR reserved);
  void end_finalize();

  [[nodiscard]] bool initialised() const noexcept { return initialised_.load(); }
  // The library lock, or null while uninitialised.
  [[nodiscard]] CK_VOID_PTR lock_handle() const noexcept { return lock_.load(); }

  // LockMutex / UnlockMutex on `handle`. An application's lock callbacks are
  // trusted and their results ignored; a failure of the default lock is
  // returned, and the caller then runs nothing and unlocks nothing.
  CK_RV lock(CK_VOID_PTR handle) noexcept;
  void unlock(CK_VOID_PTR handle) noexcept;

  // In a forked child: the parent's lock object and state are left alone.
  void forget_after_fork() noexcept;

 private:
  std::atomic<bool> initialised_{false};
  std::atomic<CK_VOID_PTR> lock_{nullptr};
  // Stay installed after C_Finalize, so that a call still inside the frame
  // unlocks through valid callbacks.
  CK_CREATEMUTEX create_mutex_ = nullptr;
  CK_DESTROYMUTEX destroy_mutex_ = nullptr;
  CK_LOCKMUTEX lock_mutex_ = nullptr;
  CK_UNLOCKMUTEX unlock_mutex_ = nullptr;
  bool default_callbacks_ = false;
};

pkcs11_library& library() noexcept;

}  // namespace vt
