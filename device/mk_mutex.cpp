/*
 * Allocates the record on first call and returns that same record on later calls.
 */
#include "device/mk_mutex.h"

namespace vt {

mk_mutex_record& mk_mutex::ensure_record() {
  if (!record_) record_ = std::make_unique<mk_mutex_record>();
  return *record_;
}

}  // namespace vt
