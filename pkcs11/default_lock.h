// The lock callbacks the library installs when the application gives none.
// On POSIX the lock is this process's own; on Windows it is the machine-wide
// named mutex "Global\vantoria_pkcs11_mutex" (platform/library_mutex.h says
// why). Either way card work is kept apart between processes by the PC/SC
// transaction each call opens, not by this lock.
#pragma once

#include <p11-kit/pkcs11.h>

namespace vt::default_lock {

// The Windows mutex's name.
inline constexpr char name[] = "Global\\vantoria_pkcs11_mutex";

// CKR_HOST_MEMORY when the mutex cannot be made or opened.
CK_RV create_mutex(CK_VOID_PTR_PTR mutex);
// Releases every hold still counted on this object, closes it, frees it.
CK_RV destroy_mutex(CK_VOID_PTR mutex);
// Waits without time-out; an abandoned mutex is released and waited for
// again. A wait that fails outright gives CKR_GENERAL_ERROR.
CK_RV lock_mutex(CK_VOID_PTR mutex);
// Releases one hold; when another thread (or process) was waiting for it,
// yields so that the waiter gets it promptly.
CK_RV unlock_mutex(CK_VOID_PTR mutex);

// In a forked child: frees the child's copy without releasing, destroying
// or closing the mutex (a thread of the parent may have held it).
void forget(CK_VOID_PTR mutex) noexcept;

}  // namespace vt::default_lock
