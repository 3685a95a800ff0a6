// mailbox: where the slot-event notifier's thread leaves its three messages
// for the one thread that waits for them (the slot watcher, or a caller of
// C_WaitForSlotEvent that waits without it).
//
// - Windows: a hidden window of its own class, made in the owning thread;
//   post() is PostMessageA, take() a GetMessageA loop over the three messages.
// - POSIX: a small locked queue with a condition variable, the same hand-off.
//
// The owning thread makes, takes from and destroys the mailbox; any thread
// may post to it while it exists.
#pragma once

#include <memory>
#include <string>

namespace vt::platform {

class mailbox {
 public:
  // WM_USER + 100 .. 102.
  static constexpr unsigned CARD_INSERTED = 0x464;
  static constexpr unsigned CARD_REMOVED = 0x465;
  static constexpr unsigned WATCHER_STOPPED = 0x466;

  // A mailbox for the calling thread; `name` is the window class and window
  // name on Windows. Null when the system cannot make it.
  static std::unique_ptr<mailbox> create(const std::string& name);
  ~mailbox();
  mailbox(const mailbox&) = delete;
  mailbox& operator=(const mailbox&) = delete;

  // Leaves one of the three messages; false for any other value or when the
  // system refuses it.
  bool post(unsigned message) noexcept;
  // The owning thread waits for the next message; false when the wait fails.
  bool take(unsigned& message) noexcept;

  // The identifier of the calling thread, as the window name carries it.
  static unsigned long current_thread_id() noexcept;

 private:
  struct impl;
  explicit mailbox(std::unique_ptr<impl> i);
  std::unique_ptr<impl> impl_;
};

}  // namespace vt::platform
