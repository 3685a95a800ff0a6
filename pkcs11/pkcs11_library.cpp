/*
 * Sets up and tears down the process-wide library state behind C_Initialize and C_Finalize: it
 * picks the lock callbacks (the defaults, or all four of the application's), creates the library
 * lock, and records both. Finalization is split in two so that the core's teardown can still take
 * the lock after the initialised flag is cleared. Calls inside the library are counted, and the
 * waits poll that count in 1 ms steps. Unload and fork paths drop the lock without calling an
 * application's callbacks.
 */
#include "pkcs11/pkcs11_library.h"

#include "pkcs11/default_lock.h"
#include "platform/thread.h"

namespace vt {

CK_RV pkcs11_library::initialize(CK_VOID_PTR init_args) {
  if (initialised_) return CKR_CRYPTOKI_ALREADY_INITIALIZED;

  CK_CREATEMUTEX create = default_lock::create_mutex;
  CK_DESTROYMUTEX destroy = default_lock::destroy_mutex;
  CK_LOCKMUTEX lock_cb = default_lock::lock_mutex;
  CK_UNLOCKMUTEX unlock_cb = default_lock::unlock_mutex;
  bool defaults = true;
  if (init_args) {
    const auto* args = static_cast<const CK_C_INITIALIZE_ARGS*>(init_args);
    if (args->pReserved) return CKR_ARGUMENTS_BAD;
    // Each non-null callback counts one: two given gives 2, which is rejected, so the count must
    // be 0 or 4.
    int given = (args->CreateMutex != nullptr) + (args->DestroyMutex != nullptr) +
                (args->LockMutex != nullptr) + (args->UnlockMutex != nullptr);
    if (given != 0 && given != 4) return CKR_ARGUMENTS_BAD;
    // With no callbacks the defaults serve whatever the flags say; the
    // library makes its own threads in any case.
    if (given == 4) {
      create = args->CreateMutex;
      destroy = args->DestroyMutex;
      lock_cb = args->LockMutex;
      unlock_cb = args->UnlockMutex;
      defaults = false;
    }
  }

  // Without its lock the library's threads would change its lists at once,
  // so a lock that cannot be made fails the initialisation.
  CK_VOID_PTR handle = nullptr;
  // Nothing is stored until the lock exists, so a failed create leaves the library uninitialised
  // with its old callbacks.
  CK_RV rv = create(&handle);
  if (rv != CKR_OK) return rv;

  create_mutex_ = create;
  destroy_mutex_ = destroy;
  lock_mutex_ = lock_cb;
  unlock_mutex_ = unlock_cb;
  default_callbacks_ = defaults;
  lock_ = handle;
  initialised_ = true;
  return CKR_OK;
}

CK_RV pkcs11_library::begin_finalize(CK_VOID_PTR reserved) {
  if (reserved) return CKR_ARGUMENTS_BAD;
  bool was = true;
  // Only one concurrent C_Finalize can flip the flag from true to false; every other caller gets
  // CKR_CRYPTOKI_NOT_INITIALIZED.
  if (!initialised_.compare_exchange_strong(was, false)) return CKR_CRYPTOKI_NOT_INITIALIZED;
  return CKR_OK;
}

// Exchanging to null makes lock_handle() report no lock from here on, before the old handle is
// destroyed.
void pkcs11_library::end_finalize() { destroy_mutex_(lock_.exchange(nullptr)); }

CK_RV pkcs11_library::lock(CK_VOID_PTR handle) noexcept {
  if (!handle) return CKR_OK;
  CK_RV rv = lock_mutex_(handle);
  // An application's LockMutex result is dropped; only the default lock's failure reaches the
  // caller.
  return default_callbacks_ ? rv : CKR_OK;
}

void pkcs11_library::unlock(CK_VOID_PTR handle) noexcept {
  if (handle) unlock_mutex_(handle);
}

void pkcs11_library::wait_for_calls() const noexcept {
  while (calls_.load() != 0) platform::sleep_ms(1);
}

bool pkcs11_library::calls_left_within(std::chrono::milliseconds limit) const noexcept {
  // The limit counts 1 ms sleeps, not clock time, so a limit of 500 allows 500 polls and the real
  // wait can run longer.
  for (auto waited = std::chrono::milliseconds(0); calls_.load() != 0; ++waited) {
    if (waited >= limit) return false;
    platform::sleep_ms(1);
  }
  return true;
}

void pkcs11_library::unload() noexcept {
  // Only the first unload after initialisation proceeds; a repeat, or an unload after C_Finalize,
  // returns at once.
  if (!initialised_.exchange(false)) return;
  CK_VOID_PTR handle = lock_.exchange(nullptr);
  if (default_callbacks_) default_lock::destroy_mutex(handle);
}

void pkcs11_library::forget_after_fork() noexcept {
  if (!initialised_) return;
  CK_VOID_PTR handle = lock_.exchange(nullptr);
  if (default_callbacks_) default_lock::forget(handle);
  initialised_ = false;
}

}  // namespace vt
