// pkcs11_library: what C_Initialize sets up for the whole process: the
// initialised flag, the four lock callbacks in force and the library lock.
#pragma once

#include <p11-kit/pkcs11.h>

#include <atomic>
#include <chrono>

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
  // The module's end without C_Finalize, once nothing runs in the library:
  // it is no longer initialised, and its own default lock is freed. An
  // application's lock is the application's: its callbacks are not called
  // from the module's end, when the application may be gone already.
  void unload() noexcept;

  // Threads inside the library (a locked call, a C_WaitForSlotEvent).
  // C_Finalize waits for them to leave before it tears down the lists and
  // destroys the lock, so that no call is left using what it frees. A thread
  // enters before it tests the initialised flag, and C_Finalize clears the
  // flag before it counts: either the call sees the library going, or
  // C_Finalize sees the call.
  void enter_call() noexcept { calls_.fetch_add(1); }
  void leave_call() noexcept { calls_.fetch_sub(1); }
  void wait_for_calls() const noexcept;
  // The same, at most `limit`; whether every call has left.
  bool calls_left_within(std::chrono::milliseconds limit) const noexcept;

 private:
  std::atomic<bool> initialised_{false};
  std::atomic<CK_VOID_PTR> lock_{nullptr};
  std::atomic<int> calls_{0};
  // Stay installed after C_Finalize, so that a call still inside the frame
  // unlocks through valid callbacks.
  CK_CREATEMUTEX create_mutex_ = nullptr;
  CK_DESTROYMUTEX destroy_mutex_ = nullptr;
  CK_LOCKMUTEX lock_mutex_ = nullptr;
  CK_UNLOCKMUTEX unlock_mutex_ = nullptr;
  bool default_callbacks_ = false;
};

pkcs11_library& library() noexcept;

// One thread's stay inside the library, for a scope.
class library_call {
 public:
  library_call() noexcept { library().enter_call(); }
  ~library_call() { library().leave_call(); }
  library_call(const library_call&) = delete;
  library_call& operator=(const library_call&) = delete;
};

}  // namespace vt
