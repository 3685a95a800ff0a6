/*
 * Serialises access to a token's state file across processes through an advisory lock on a sibling
 * file, named by appending ".lock" to the state file's path. lock() opens that file when needed,
 * creating it if missing, then blocks for an exclusive lock; unlock() releases it; the destructor
 * closes it. On POSIX the descriptor is opened again when the calling process is not the one that
 * opened it.
 */
#include "simulator/card/state_lock.h"

#include <utility>

#if !defined(_WIN32)
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace vtsim {

state_lock::state_lock(std::filesystem::path state_file) : path_(std::move(state_file)) {
  // The suffix is appended to the whole name, so "token-a.state" becomes "token-a.state.lock"; the
  // extension is kept.
  path_ += ".lock";
}

state_lock::~state_lock() { close(); }

#if defined(_WIN32)

bool state_lock::open() {
  if (file_ != INVALID_HANDLE_VALUE) return true;
  file_ = CreateFileW(path_.c_str(), GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                      nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  return file_ != INVALID_HANDLE_VALUE;
}

void state_lock::close() {
  if (file_ != INVALID_HANDLE_VALUE) CloseHandle(file_);
  file_ = INVALID_HANDLE_VALUE;
}

void state_lock::lock() {
  if (!open()) return;
  // Byte 0 stands in for the whole file; every holder locks that same byte. A failed LockFileEx
  // leaves the token running unlocked.
  OVERLAPPED at{};
  (void)LockFileEx(file_, LOCKFILE_EXCLUSIVE_LOCK, 0, 1, 0, &at);
}

void state_lock::unlock() {
  if (file_ == INVALID_HANDLE_VALUE) return;
  OVERLAPPED at{};
  (void)UnlockFileEx(file_, 0, 1, 0, &at);
}

#else

bool state_lock::open() {
  if (fd_ >= 0 && opened_by_ == ::getpid()) return true;
  // Closing the inherited descriptor leaves the parent's lock alone: it goes
  // only with the last descriptor of that open file, or with LOCK_UN.
  if (fd_ >= 0) ::close(fd_);
  // O_NOFOLLOW refuses a symbolic link at the lock path; 0600 gives owner-only access.
  fd_ = ::open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
  opened_by_ = ::getpid();
  return fd_ >= 0;
}

void state_lock::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void state_lock::lock() {
  if (!open()) return;
  // Retries only after a signal interrupts the wait; any other error returns without the lock.
  while (::flock(fd_, LOCK_EX) != 0 && errno == EINTR) {
  }
}

void state_lock::unlock() {
  // A forked child that has not reopened skips LOCK_UN, because its descriptor shares the parent's
  // lock.
  if (fd_ >= 0 && opened_by_ == ::getpid()) (void)::flock(fd_, LOCK_UN);
}

#endif

}  // namespace vtsim
