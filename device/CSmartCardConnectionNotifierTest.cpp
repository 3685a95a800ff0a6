/*
 * Turns notifier callbacks into mailbox posts. A stopped watcher is posted to every waiter, while
 * insertions and removals are posted only for readers whose name contains the event filter.
 */
#include "device/CSmartCardConnectionNotifierTest.h"

#include <string_view>

#include "device/card_event_wait.h"
#include "platform/mailbox.h"

namespace vt {

void CSmartCardConnectionNotifierTest::on_card_event(int kind, const char* reader, const char*, const unsigned char*,
                                                     unsigned long) {
  if (kind == WATCHER_STOPPED) {
    post_card_event(platform::mailbox::WATCHER_STOPPED);
    return;
  }
  // Kinds other than these two are dropped before the filter is read.
  if (kind != CARD_INSERTED && kind != CARD_REMOVED) return;
  const std::string_view filter = card_event_filter();
  // A null reader name drops the event, since there is nothing to search.
  if (reader == nullptr || std::string_view(reader).find(filter) == std::string_view::npos) return;
  post_card_event(kind == CARD_INSERTED ? platform::mailbox::CARD_INSERTED : platform::mailbox::CARD_REMOVED);
}

}  // namespace vt
