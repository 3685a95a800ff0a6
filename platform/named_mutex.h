// named_mutex: a mutex shared by every process of the machine, found by name.
//
// Names follow the Windows convention ("Global\vantoria_pkcs11_mutex",
// "Global\" + reader name). The mutex is recursive for its owning thread and
// any local account may open, wait on and release it.
//
// - Windows: a named kernel mutex whose security descriptor grants every
//   local account SYNCHRONIZE and MUTEX_MODIFY_STATE, nothing more.
// - POSIX: two plain words in a System V shared-memory segment (mode 0666,
//   fixed size, key derived from the name), locked with atomic operations
//   and futexes; the recursion count stays in process memory. The segment
//   stays in place when the last user detaches, like a lock file, so every
//   later opener finds the same mutex. Another account can hold the mutex or
//   scribble on its words (a denial of service, as with any shared lock) but
//   cannot make this process crash or write anywhere else.
//
// When an owner (thread or process) ends while holding the mutex, the next
// wait reports `abandoned`: the waiter then owns the mutex, exactly as with
// an abandoned Windows mutex. (POSIX: waiters look for a dead owner each
// time their wait has slept for a while, so the take-over comes within a
// fraction of a second.)
#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace vt::platform {

enum class wait_result {
  acquired,   // the caller owns the mutex (once more, when it already did)
  abandoned,  // the caller owns the mutex; its previous owner ended holding it
  timeout,    // not acquired within the time-out
  failed,     // the wait itself failed; the caller does not own the mutex
};

class named_mutex {
 public:
  // Creates the mutex or opens the existing one; check is_open().
  explicit named_mutex(std::string_view name);
  ~named_mutex();  // closes this handle; does not release a hold
  named_mutex(const named_mutex&) = delete;
  named_mutex& operator=(const named_mutex&) = delete;

  [[nodiscard]] bool is_open() const noexcept;

  // Waits without time-out.
  wait_result wait() noexcept;
  // Waits at most `timeout` (zero: just try).
  wait_result wait(std::chrono::milliseconds timeout) noexcept;
  // Releases one hold of the calling thread; false when it held none.
  bool release() noexcept;
  // The same; `waiters` tells whether the release freed the mutex while
  // another thread or process was waiting for it (always true on Windows,
  // whose mutex cannot tell).
  bool release(bool& waiters) noexcept;

  // POSIX: removes the segment, so the next opener makes a fresh mutex
  // (processes that have it attached keep theirs). For tests and tools only.
  // Windows: nothing to do (the kernel drops the mutex with its last handle).
  static bool remove(std::string_view name) noexcept;

  // The name of the underlying operating-system object (POSIX: the System V
  // key of the name's first candidate segment, "0x" and 8 hex digits).
  static std::string system_name(std::string_view name);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace vt::platform
