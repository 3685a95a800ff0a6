// The lock beside a token's state file ("<state file>.lock", readable and
// writable by its owner only). Every process that serves the token from
// that file holds it while it reads the state and changes it, so processes
// sharing a token directory take turns at the token as programs take turns
// at one card. An advisory whole-file lock: flock on POSIX, LockFileEx on
// Windows; it goes with its holder, also when the holder is killed.
#pragma once

#include <filesystem>

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/types.h>
#endif

namespace vtsim {

class state_lock {
 public:
  explicit state_lock(std::filesystem::path state_file);
  ~state_lock();
  state_lock(const state_lock&) = delete;
  state_lock& operator=(const state_lock&) = delete;

  // Waits until no other process holds the lock. A lock file that cannot be
  // made (a directory without write access) locks nothing: the token then
  // works as if it were alone.
  void lock();
  void unlock();

 private:
  // The lock file, opened anew in a forked child: the descriptor inherited
  // from the parent shares the parent's lock.
  bool open();
  void close();

  std::filesystem::path path_;
#if defined(_WIN32)
  HANDLE file_ = INVALID_HANDLE_VALUE;
#else
  int fd_ = -1;
  pid_t opened_by_ = 0;
#endif
};

}  // namespace vtsim
