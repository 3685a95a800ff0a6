// at_thread_exit: work the calling thread does as it ends, for what it owns
// that must leave with it (the slot-event mailbox of a waiting thread).
//
// - POSIX: a thread_local list whose destructor runs the hooks.
// - Windows: a fiber-local slot whose callback runs them. (A thread_local
//   object with a destructor does not do there: mingw's emulated TLS frees
//   the object's storage before the C++ runtime calls its destructor.) When
//   the module unloads, the slot is freed and the hooks of threads still
//   running are run at once, in the unloading thread.
#pragma once

namespace vt::platform {

// Runs `hook(arg)` in the calling thread when it ends, after the hooks it
// registered before. False when the system cannot keep it (nothing will run).
bool at_thread_exit(void (*hook)(void*), void* arg) noexcept;

}  // namespace vt::platform
