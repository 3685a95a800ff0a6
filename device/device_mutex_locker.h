// device_locker on the machine-wide named mutex "Global\" + name, created or
// opened like the library lock (every local account may use it).
#pragma once

#include "device/device_locker.h"
#include "device/mk_mutex.h"

namespace vt {

class device_mutex_locker : public device_locker {
 public:
  // Results of acquire.
  static constexpr int ACQUIRED = 0;
  static constexpr int NOT_OPEN = 1;
  static constexpr int NOT_ACQUIRED = 2;  // time-out, or the wait failed

  device_mutex_locker() = default;
  // Gives back every hold this process still has and closes the handle.
  ~device_mutex_locker() override;

  int open(std::string_view name, int reserved) override;
  int acquire(std::uint32_t timeout_ms) override;
  int release() override;
  int close() override;

  [[nodiscard]] std::int32_t hold_count() const;

 private:
  mk_mutex mutex_;
};

}  // namespace vt
