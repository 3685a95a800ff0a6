// process: what the module needs to know about its own process.
#pragma once

namespace vt::platform {

// Registers `handler` to run in the child right after fork(), in the forking
// thread. Windows has no fork: nothing is registered there.
void on_fork_child(void (*handler)()) noexcept;

// Whether a module's static destructors may wait for the threads it started.
// POSIX: yes, at dlclose and at exit alike. Windows: no; they run in DllMain
// under the loader lock, which a thread needs to end, or after ExitProcess
// has already ended every other thread.
bool may_await_threads_at_unload() noexcept;

}  // namespace vt::platform
