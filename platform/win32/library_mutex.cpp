// Win32 side of library_mutex: the machine-wide named mutex.
#include "platform/library_mutex.h"

#include <new>

namespace vt::platform {

struct library_mutex::impl {
  explicit impl(std::string_view name) : mutex(name) {}
  named_mutex mutex;
};

// Allocation failure leaves impl_ null, and is_open then reports false, so wait and release fail
// instead of dereferencing it.
library_mutex::library_mutex(std::string_view name) : impl_(new (std::nothrow) impl(name)) {}

library_mutex::~library_mutex() = default;

bool library_mutex::is_open() const noexcept { return impl_ && impl_->mutex.is_open(); }

wait_result library_mutex::wait() noexcept { return is_open() ? impl_->mutex.wait() : wait_result::failed; }

// waiters is cleared first, so it reads false whenever the mutex is not open.
bool library_mutex::release(bool& waiters) noexcept {
  waiters = false;
  return is_open() && impl_->mutex.release(waiters);
}

// Windows has no fork.
void library_mutex::forget(library_mutex* m) noexcept { delete m; }

}  // namespace vt::platform
