// library_mutex: the mutex behind the library's default lock.
//
// - POSIX: a mutex of this process alone (recursive, robust). The card work
//   of every call already runs in a PC/SC transaction of its own (see
//   device/transaction_scope.h), which pcscd serialises between processes;
//   what the library lock still guards (the lists and objects of this
//   process's library state) is per process. A machine-wide mutex would
//   add nothing but a stall of every process behind the one at its card,
//   and a lock any local account could reach.
// - Windows: the machine-wide named mutex of the given name (named_mutex),
//   shared by every process of every account, as it always was there.
//
// When a thread (on Windows also a process) ends while holding it, the next
// wait reports `abandoned`, and the waiter owns it.
#pragma once

#include <memory>
#include <string_view>

#include "platform/named_mutex.h"

namespace vt::platform {

class library_mutex {
 public:
  // `name`: the Windows mutex's name; unused on POSIX. Check is_open().
  explicit library_mutex(std::string_view name);
  ~library_mutex();
  library_mutex(const library_mutex&) = delete;
  library_mutex& operator=(const library_mutex&) = delete;

  [[nodiscard]] bool is_open() const noexcept;
  // Waits without time-out; recursive for the owning thread.
  wait_result wait() noexcept;
  // Releases one hold of the calling thread (false when it held none);
  // `waiters` tells whether another thread (or, on Windows, process) may be
  // waiting for it.
  bool release(bool& waiters) noexcept;

  // In a forked child: the parent's threads may have held the mutex when it
  // forked; the child's copy is abandoned as it is, untouched (its memory
  // goes, the mutex is not destroyed).
  static void forget(library_mutex* m) noexcept;

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

}  // namespace vt::platform
