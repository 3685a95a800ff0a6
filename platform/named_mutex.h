// named_mutex: a mutex shared by every process of the machine, found by name.
//
// Names follow the Windows convention ("Global\vantoria_pkcs11_mutex",
// "Global\" + reader name). The mutex is recursive for its owning thread and
// any local account may open, wait on and release it.
//
// - Windows: a named kernel mutex whose security descriptor grants every
//   local account SYNCHRONIZE and MUTEX_MODIFY_STATE, nothing more.
// - POSIX: a robust, recursive, process-shared pthread mutex in named shared
//   memory (mode 0666). The shared-memory name is derived from the mutex
//   name; the record stays in place when the last user closes it, like a
//   lock file, so every later opener finds the same mutex.
//
// When an owner (thread or process) ends while holding the mutex, the next
// wait reports `abandoned`: the waiter then owns the mutex, whose state has
// been made consistent again, exactly as with an abandoned Windows mutex.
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

  // POSIX: removes the name, so the next opener makes a fresh mutex
  // (processes that have it open keep theirs). For tests and tools only.
  // Windows: nothing to do (the kernel drops the mutex with its last handle).
  static bool remove(std::string_view name) noexcept;

  // The name of the underlying operating-system object.
  static std::string system_name(std::string_view name);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace vt::platform
