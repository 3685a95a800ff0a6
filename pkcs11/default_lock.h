// The lock callbacks the library installs when the application gives none:
// the machine-wide named mutex "Global\vantoria_pkcs11_mutex", so that every
// process using the library on this machine takes its turn at the cards.
#pragma once

#include <p11-kit/pkcs11.h>

namespace vt::default_lock {

inline constexpr char name[] = "Global\\vantoria_pkcs11_mutex";

// CKR_HOST_MEMORY when the mutex cannot be created or opened.
CK_RV create_mutex(CK_VOID_PTR_PTR mutex);
// Releases every hold still counted on this object, closes it, frees it.
CK_RV destroy_mutex(CK_VOID_PTR mutex);
// Waits without time-out; an abandoned mutex is released and waited for
// again. A wait that fails outright gives CKR_GENERAL_ERROR.
CK_RV lock_mutex(CK_VOID_PTR mutex);
// Releases one hold; when that freed the mutex for a waiting thread or
// process, yields so that the waiter gets it promptly.
CK_RV unlock_mutex(CK_VOID_PTR mutex);

// In a forked child: frees the child's copy without releasing or closing the
// parent's mutex.
void forget(CK_VOID_PTR mutex) noexcept;

}  // namespace vt::default_lock
