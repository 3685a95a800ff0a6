// ISmartCardConnectionNotifierRef: where the slot-event notifier reports card
// insertions and removals, and the end of a watch run.
#pragma once

namespace vt {

class ISmartCardConnectionNotifierRef {
 public:
  // Event kinds (1 is never reported).
  static constexpr int CARD_INSERTED = 0;
  static constexpr int CARD_REMOVED = 2;
  static constexpr int WATCHER_STOPPED = 3;

  virtual ~ISmartCardConnectionNotifierRef() = default;
  // Called on the notifier's thread. `card_names` is a multi-string or null,
  // `reader` empty for WATCHER_STOPPED. Does nothing here.
  virtual void on_card_event(int /*kind*/, const char* /*reader*/, const char* /*card_names*/,
                             const unsigned char* /*atr*/, unsigned long /*atr_length*/) {}
};

}  // namespace vt
