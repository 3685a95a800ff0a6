// thread_identity: the calling thread's kernel thread id and process id,
// without a system call after the first ask (a system call costs about a
// microsecond on these machines, several times a whole uncontended lock).
// A forked child asks the kernel afresh.
#pragma once

#include <cstdint>

namespace vt::platform::posix {

struct thread_identity {
  std::uint32_t tid;
  std::uint32_t pid;
};

thread_identity current_thread() noexcept;

// True when the thread `tid` of process `pid` has ended (or the pair names
// no thread at all); a thread of another account counts as alive.
bool thread_gone(std::uint32_t pid, std::uint32_t tid) noexcept;

}  // namespace vt::platform::posix
