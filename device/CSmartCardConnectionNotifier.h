// CSmartCardConnectionNotifier: a thread that blocks in the PC/SC
// status-change wait over every reader plus the plug-and-play pseudo-reader,
// and reports each card insertion and removal to its callback. It keeps its
// own PC/SC context and touches nothing else of the device layer.
//
// The thread runs watch runs one after another until stop(): a run follows
// the readers until its wait fails; when the PC/SC service goes away it
// reports every watched card removed and waits for the service on a new
// context. A run that ends on an error is followed by the next one after a
// pause, so that a missing service is not polled in a tight loop.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "device/ISmartCardConnectionNotifierRef.h"
#include "device/pcsc.h"
#include "platform/event.h"
#include "platform/thread.h"

namespace vt {

class CSmartCardConnectionNotifier {
 public:
  static constexpr std::int32_t S_OK_RESULT = 0;
  static constexpr std::int32_t E_FAIL_RESULT = static_cast<std::int32_t>(0x80004005u);
  static constexpr unsigned FIRST_WAIT_MS = 2000;
  // Pause after a run that ended on an error (no service, a failed wait).
  static constexpr unsigned RETRY_PAUSE_MS = 500;
  // stop(): cooperative for this long, cancelling the wait again each step.
  static constexpr int STOP_STEPS = 10;
  static constexpr unsigned STOP_STEP_MS = 100;

  explicit CSmartCardConnectionNotifier(ISmartCardConnectionNotifierRef* callback) noexcept;
  // Stops the thread when there is one.
  virtual ~CSmartCardConnectionNotifier();
  CSmartCardConnectionNotifier(const CSmartCardConnectionNotifier&) = delete;
  CSmartCardConnectionNotifier& operator=(const CSmartCardConnectionNotifier&) = delete;

  // S_OK_RESULT, or E_FAIL_RESULT without a callback, while a thread still
  // runs, or when no thread can be made.
  std::int32_t start();
  // Ends the thread (E_FAIL_RESULT when there is none). Returns only once it
  // has ended: the wait is cancelled every STOP_STEP_MS until it does.
  std::int32_t stop();
  [[nodiscard]] bool thread_running();

  // In a forked child: the thread is the parent's; forget it without waiting.
  void forget_after_fork() noexcept;

 private:
  struct reader_table {
    std::vector<std::string> names;
    std::vector<VT_SCARD_READERSTATE> states;
  };

  void thread_body();
  LONG watch_run();
  LONG refresh_table(SCARDCONTEXT context, reader_table& table);
  LONG wait(SCARDCONTEXT context, reader_table& table, DWORD timeout);
  void report_changes(SCARDCONTEXT context, reader_table& table);
  void report_all_removed(const reader_table& table);

  std::unique_ptr<platform::thread> thread_;
  platform::event stop_event_{platform::event::reset_mode::manual};
  std::atomic<SCARDCONTEXT> context_{0};
  ISmartCardConnectionNotifierRef* callback_;
  std::atomic<int> stop_requested_{0};
};

}  // namespace vt
