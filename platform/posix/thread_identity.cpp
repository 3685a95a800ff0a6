#include "platform/posix/thread_identity.h"

#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>

namespace vt::platform::posix {
namespace {

thread_local std::uint32_t cached_tid = 0;
std::atomic<std::uint32_t> cached_pid{0};

// Runs in the child, in the forking thread (the child's only thread).
void forget_after_fork() noexcept {
  cached_tid = 0;
  cached_pid.store(0, std::memory_order_relaxed);
}

struct fork_hook {
  fork_hook() noexcept { pthread_atfork(nullptr, nullptr, forget_after_fork); }
};
const fork_hook hook;

}  // namespace

thread_identity current_thread() noexcept {
  if (cached_tid == 0) cached_tid = static_cast<std::uint32_t>(syscall(SYS_gettid));
  std::uint32_t pid = cached_pid.load(std::memory_order_relaxed);
  if (pid == 0) {
    pid = static_cast<std::uint32_t>(getpid());
    cached_pid.store(pid, std::memory_order_relaxed);
  }
  return {cached_tid, pid};
}

bool thread_gone(std::uint32_t pid, std::uint32_t tid) noexcept {
  // Ids beyond what the kernel hands out name nobody.
  if (pid == 0 || tid == 0 || pid > INT_MAX || tid > INT_MAX) return true;
  // Signal 0 only asks whether the thread exists.
  if (syscall(SYS_tgkill, static_cast<pid_t>(pid), static_cast<pid_t>(tid), 0) == 0) return false;
  return errno == ESRCH || errno == EINVAL;
}

}  // namespace vt::platform::posix
