// Owner of one machine-wide named mutex record (handle, created flag, hold
// count), the same record the library lock uses; null when none.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string_view>

#include "platform/named_mutex.h"

namespace vt {

struct mk_mutex_record {
  std::unique_ptr<platform::named_mutex> handle;
  bool created = false;
  // This process's outstanding holds; changed only atomically.
  std::atomic<std::int32_t> hold_count{0};
};

class mk_mutex {
 public:
  mk_mutex() = default;
  virtual ~mk_mutex() = default;
  mk_mutex(const mk_mutex&) = delete;
  mk_mutex& operator=(const mk_mutex&) = delete;

  [[nodiscard]] mk_mutex_record* record() const { return record_.get(); }
  mk_mutex_record& ensure_record();
  void reset() { record_.reset(); }

 private:
  std::unique_ptr<mk_mutex_record> record_;
};

}  // namespace vt
