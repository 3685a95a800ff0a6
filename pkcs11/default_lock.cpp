#include "pkcs11/default_lock.h"

#include <atomic>
#include <cstdint>
#include <memory>
#include <new>

#include "platform/library_mutex.h"
#include "platform/thread.h"

namespace vt::default_lock {
namespace {

struct lock_object {
  std::unique_ptr<platform::library_mutex> handle;
  bool created = false;
  std::atomic<std::int32_t> holds{0};  // acquisitions through this object not yet released
};

}  // namespace

CK_RV create_mutex(CK_VOID_PTR_PTR mutex) {
  try {
    auto lock = std::make_unique<lock_object>();
    lock->handle = std::make_unique<platform::library_mutex>(name);
    if (!lock->handle->is_open()) return CKR_HOST_MEMORY;
    lock->created = true;
    *mutex = lock.release();
    return CKR_OK;
  } catch (...) {
    return CKR_HOST_MEMORY;
  }
}

CK_RV destroy_mutex(CK_VOID_PTR mutex) {
  auto* lock = static_cast<lock_object*>(mutex);
  if (!lock) return CKR_OK;
  while (lock->holds.load() > 0) {
    lock->holds.fetch_sub(1);
    bool waiters = false;
    lock->handle->release(waiters);
  }
  delete lock;
  return CKR_OK;
}

CK_RV lock_mutex(CK_VOID_PTR mutex) {
  auto* lock = static_cast<lock_object*>(mutex);
  if (!lock) return CKR_OK;
  if (!lock->created) return CKR_GENERAL_ERROR;
  for (;;) {
    switch (lock->handle->wait()) {
      case platform::wait_result::acquired:
        lock->holds.fetch_add(1);
        return CKR_OK;
      case platform::wait_result::abandoned: {
        // Its owner ended inside a call; hand it back and queue up afresh.
        bool waiters = false;
        lock->handle->release(waiters);
        continue;
      }
      case platform::wait_result::timeout:
      case platform::wait_result::failed:
        return CKR_GENERAL_ERROR;
    }
  }
}

CK_RV unlock_mutex(CK_VOID_PTR mutex) {
  auto* lock = static_cast<lock_object*>(mutex);
  bool waiters = false;
  if (lock && lock->created && lock->holds.load() > 0) {
    lock->holds.fetch_sub(1);
    lock->handle->release(waiters);
  }
  // The yield lets a woken waiter run before this thread comes back for the
  // mutex; without a waiter it would only cost time.
  if (waiters) platform::yield();
  return CKR_OK;
}

void forget(CK_VOID_PTR mutex) noexcept {
  auto* lock = static_cast<lock_object*>(mutex);
  if (!lock) return;
  platform::library_mutex::forget(lock->handle.release());
  delete lock;
}

}  // namespace vt::default_lock
