// The lock interface a device carries so that processes sharing one reader can
// serialise their work on it. The base class locks nothing.
#pragma once

#include <cstdint>
#include <string_view>

namespace vt {

class device_locker {
 public:
  device_locker() = default;
  virtual ~device_locker() = default;
  device_locker(const device_locker&) = delete;
  device_locker& operator=(const device_locker&) = delete;

  // Creates or opens the lock of `name`; 0 on success.
  virtual int open(std::string_view name, int reserved) {
    (void)name;
    (void)reserved;
    return 1;
  }
  // 0 when the lock is now held; non-zero when it is not.
  virtual int acquire(std::uint32_t timeout_ms) {
    (void)timeout_ms;
    return 1;
  }
  // Gives back one hold.
  virtual int release() { return 1; }
  // Gives back every hold and closes the lock.
  virtual int close() { return 1; }
};

}  // namespace vt
