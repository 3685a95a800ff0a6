// POSIX side of library_mutex: a robust recursive pthread mutex private to
// this process, with a count of the threads waiting for it.
#include "platform/library_mutex.h"

#include <pthread.h>

#include <atomic>
#include <cerrno>
#include <new>

namespace vt::platform {

struct library_mutex::impl {
  pthread_mutex_t mutex;
  bool initialised = false;
  std::atomic<int> waiting{0};
};

library_mutex::library_mutex(std::string_view) : impl_(new (std::nothrow) impl) {
  if (!impl_) return;
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return;
  const bool set = pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
                   pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0;
  impl_->initialised = set && pthread_mutex_init(&impl_->mutex, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
}

library_mutex::~library_mutex() {
  if (impl_ && impl_->initialised) pthread_mutex_destroy(&impl_->mutex);
}

bool library_mutex::is_open() const noexcept { return impl_ && impl_->initialised; }

wait_result library_mutex::wait() noexcept {
  if (!is_open()) return wait_result::failed;
  int rc = pthread_mutex_trylock(&impl_->mutex);
  if (rc == EBUSY) {
    impl_->waiting.fetch_add(1, std::memory_order_relaxed);
    rc = pthread_mutex_lock(&impl_->mutex);
    impl_->waiting.fetch_sub(1, std::memory_order_relaxed);
  }
  if (rc == 0) return wait_result::acquired;
  if (rc == EOWNERDEAD) {
    // Its owner thread ended holding it: this one owns it now.
    pthread_mutex_consistent(&impl_->mutex);
    return wait_result::abandoned;
  }
  return wait_result::failed;
}

bool library_mutex::release(bool& waiters) noexcept {
  waiters = false;
  if (!is_open()) return false;
  if (pthread_mutex_unlock(&impl_->mutex) != 0) return false;
  waiters = impl_->waiting.load(std::memory_order_relaxed) > 0;
  return true;
}

void library_mutex::forget(library_mutex* m) noexcept {
  if (m == nullptr) return;
  if (m->impl_) m->impl_->initialised = false;  // not destroyed: it may be held
  delete m;
}

}  // namespace vt::platform
