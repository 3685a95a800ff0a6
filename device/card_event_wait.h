// The hand-off between the slot-event notifier and the threads that wait for
// its reports: wait_for_card_event and the process-wide notifier behind it.
//
// Every thread that waits gets a mailbox of its own (the hidden window of
// Windows, named "scardwindow" + filter + "_" + thread identifier), made on
// its first wait and dropped when it takes the stop message; the notifier's
// callback posts to every mailbox, so that the slot watcher and a caller that
// waits without it never take each other's messages.
#pragma once

#include <memory>
#include <string_view>

namespace vt {

namespace platform {
class mailbox;
}

// Event kinds of wait_for_card_event.
inline constexpr int CARD_EVENT_INSERTED = 1;
inline constexpr int CARD_EVENT_REMOVED = 2;
inline constexpr int CARD_EVENT_STOPPED = 3;

// The first comma-separated token (at most 64 characters) of the product
// filter: only readers whose name contains it post insertions and removals.
std::string_view card_event_filter() noexcept;

struct card_event_hub;

// One waiting thread's mailbox and its place among the waiters. A thread
// the library starts keeps its own (the slot watcher): it goes with the
// thread's code, and the thread registers nothing to run at its end.
class card_event_waiter {
 public:
  card_event_waiter();
  ~card_event_waiter();
  card_event_waiter(const card_event_waiter&) = delete;
  card_event_waiter& operator=(const card_event_waiter&) = delete;

 private:
  friend int wait_for_card_event(card_event_waiter& waiter, int& kind);
  friend void card_events_forget_after_fork() noexcept;
  // Makes and registers the mailbox; false when it cannot be made or the
  // notifier is shut.
  bool make();
  void drop();
  // Made before the last shut: it may still hold that stop message.
  [[nodiscard]] bool stale() const;
  void forget() noexcept;

  std::unique_ptr<platform::mailbox> box_;
  card_event_hub* hub_ = nullptr;
  unsigned epoch_ = 0;
};

// Starts the notifier when needed, then waits in the calling thread for its
// next message, and after it for a short pause (cut short when the notifier
// is shut): 0 with `kind` set, or 1 when the mailbox cannot be made, the
// wait fails, or the notifier has been shut (card_events_shut).
int wait_for_card_event(card_event_waiter& waiter, int& kind);
// The same with the calling thread's own waiter, made on its first wait and
// dropped as the thread ends (an application's thread in C_WaitForSlotEvent).
int wait_for_card_event(int& kind);

// Posts a message to every waiting thread's mailbox.
void post_card_event(unsigned message);

// C_Initialize: waits may start the notifier again.
void card_events_open();
// C_Finalize: no new notifier; the running one is stopped and deleted, and
// every waiting thread gets the stop message. Returns once the notifier's
// thread has ended.
void card_events_shut();
// At unload, once shut and no thread waits any more: the memory the waiters'
// list still holds goes (the hub itself is never destroyed).
void card_events_release();
// In a forked child: the parent's notifier and mailboxes are forgotten.
void card_events_forget_after_fork() noexcept;

}  // namespace vt
