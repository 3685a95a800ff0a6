/*
 * Windows stubs: fork hooks do nothing, and unload never waits for threads.
 */
#include "platform/process.h"

namespace vt::platform {

void on_fork_child(void (*)()) noexcept {}

bool may_await_threads_at_unload() noexcept { return false; }

}  // namespace vt::platform
