// mutex: holds the library lock for one scope. It copies the library-lock
// pointer once at construction, locks it, and unlocks that same pointer when
// it goes, so a C_Finalize in between cannot unbalance the lock. The scope
// counts as a call inside the library: C_Finalize destroys the lock only
// after it has gone. Once the library is no longer initialised no lock is
// taken; the call's own test then refuses to run. Once the module is being
// unloaded (core_gone) nothing runs at all.
#pragma once

#include <p11-kit/pkcs11.h>

#include "pkcs11/pkcs11_library.h"

namespace vt {

class mutex {
 public:
  mutex() noexcept;
  ~mutex();
  mutex(const mutex&) = delete;
  mutex& operator=(const mutex&) = delete;

  // CKR_OK when the lock is held (or there is none); otherwise the call
  // must not go on.
  [[nodiscard]] CK_RV status() const noexcept { return status_; }

 private:
  library_call in_call_;
  CK_VOID_PTR handle_;
  CK_RV status_;
};

}  // namespace vt
