// The hand-off between the slot-event notifier and the threads that wait for
// its reports: wait_for_card_event and the process-wide notifier behind it.
//
// Every thread that waits gets a mailbox of its own (the hidden window of
// Windows, named "scardwindow" + filter + "_" + thread identifier), made on
// its first wait and dropped when it takes the stop message; the notifier's
// callback posts to every mailbox, so that the slot watcher and a caller that
// waits without it never take each other's messages.
#pragma once

#include <string>

namespace vt {

// Event kinds of wait_for_card_event.
inline constexpr int CARD_EVENT_INSERTED = 1;
inline constexpr int CARD_EVENT_REMOVED = 2;
inline constexpr int CARD_EVENT_STOPPED = 3;

// The first comma-separated token (at most 64 characters) of the product
// filter: only readers whose name contains it post insertions and removals.
std::string card_event_filter();

// Starts the notifier when needed, then waits in the calling thread for its
// next message: 0 with `kind` set, or 1 when the mailbox cannot be made, the
// wait fails, or the notifier has been shut (card_events_shut).
int wait_for_card_event(int& kind);

// Posts a message to every waiting thread's mailbox.
void post_card_event(unsigned message);

// C_Initialize: waits may start the notifier again.
void card_events_open();
// C_Finalize: no new notifier; the running one is stopped and deleted, and
// every waiting thread gets the stop message. Returns once the notifier's
// thread has ended.
void card_events_shut();
// In a forked child: the parent's notifier and mailboxes are forgotten.
void card_events_forget_after_fork() noexcept;

}  // namespace vt
