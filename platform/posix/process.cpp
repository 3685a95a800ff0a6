/*
 * POSIX answers: fork-child handlers go to pthread_atfork, and unloading may wait for threads.
 */
#include "platform/process.h"

#include <pthread.h>

namespace vt::platform {

void on_fork_child(void (*handler)()) noexcept { pthread_atfork(nullptr, nullptr, handler); }

bool may_await_threads_at_unload() noexcept { return true; }

}  // namespace vt::platform
