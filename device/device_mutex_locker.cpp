#include "device/device_mutex_locker.h"

#include <chrono>
#include <string>

namespace vt {

device_mutex_locker::~device_mutex_locker() { close(); }

int device_mutex_locker::open(std::string_view name, int) {
  mk_mutex_record& rec = mutex_.ensure_record();
  if (rec.created) return 0;
  // The whole reader name is kept: cutting long names would let two readers
  // with a common prefix share one lock.
  std::string full = "Global\\";
  full.append(name);
  auto handle = std::make_unique<platform::named_mutex>(full);
  if (!handle->is_open()) return NOT_OPEN;
  rec.handle = std::move(handle);
  rec.created = true;
  return 0;
}

int device_mutex_locker::acquire(std::uint32_t timeout_ms) {
  mk_mutex_record* rec = mutex_.record();
  if (rec == nullptr || !rec->handle) return NOT_OPEN;
  const std::chrono::milliseconds timeout(timeout_ms);
  for (;;) {
    switch (rec->handle->wait(timeout)) {
      case platform::wait_result::acquired:
        rec->hold_count.fetch_add(1);
        return ACQUIRED;
      case platform::wait_result::abandoned:
        // Its owner died holding it: give it back and wait as anyone would.
        rec->handle->release();
        continue;
      case platform::wait_result::timeout:
      case platform::wait_result::failed:
        return NOT_ACQUIRED;
    }
  }
}

int device_mutex_locker::release() {
  mk_mutex_record* rec = mutex_.record();
  if (rec == nullptr || !rec->handle || rec->hold_count.load() <= 0) return 0;
  if (rec->handle->release()) rec->hold_count.fetch_sub(1);
  return 0;
}

int device_mutex_locker::close() {
  mk_mutex_record* rec = mutex_.record();
  if (rec == nullptr) return 0;
  if (rec->handle) {
    while (rec->hold_count.load() > 0 && rec->handle->release()) rec->hold_count.fetch_sub(1);
  }
  mutex_.reset();
  return 0;
}

std::int32_t device_mutex_locker::hold_count() const {
  mk_mutex_record* rec = mutex_.record();
  return rec == nullptr ? 0 : rec->hold_count.load();
}

}  // namespace vt
