// CSmartCardConnectionNotifierTest: the notifier's callback that turns the
// events of our readers into mailbox messages for the waiting threads.
#pragma once

#include "device/ISmartCardConnectionNotifierRef.h"

namespace vt {

class CSmartCardConnectionNotifierTest : public ISmartCardConnectionNotifierRef {
 public:
  // Kind 3 always, kinds 0 and 2 when the reader name contains the event
  // filter; everything else posts nothing.
  void on_card_event(int kind, const char* reader, const char* card_names, const unsigned char* atr,
                     unsigned long atr_length) override;
};

}  // namespace vt
