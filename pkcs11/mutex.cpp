#include "pkcs11/mutex.h"

#include "pkcs11/pkcs11_core.h"
#include "pkcs11/pkcs11_library.h"

namespace vt {

mutex::mutex() noexcept : handle_(nullptr), status_(CKR_CRYPTOKI_NOT_INITIALIZED) {
  // Counted inside the library before it looks: an unload that has begun
  // either sees this call or is seen by it.
  if (core_gone()) return;
  handle_ = library().initialised() ? library().lock_handle() : nullptr;
  status_ = library().lock(handle_);
}

mutex::~mutex() {
  if (status_ == CKR_OK) library().unlock(handle_);
}

}  // namespace vt
