// process: what the module needs to know about its own process.
#pragma once

namespace vt::platform {

// Registers `handler` to run in the child right after fork(), in the forking
// thread. Windows has no fork: nothing is registered there.
void on_fork_child(void (*handler)()) noexcept;

}  // namespace vt::platform
