#include "pkcs11/mutex.h"

#include "pkcs11/pkcs11_library.h"

namespace vt {

mutex::mutex() noexcept
    : handle_(library().initialised() ? library().lock_handle() : nullptr), status_(library().lock(handle_)) {}

mutex::~mutex() {
  if (status_ == CKR_OK) library().unlock(handle_);
}

}  // namespace vt
