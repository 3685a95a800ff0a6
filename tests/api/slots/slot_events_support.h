// What the slot-event tests share: waiting for the watcher to catch up
// (bounded, so a lost event fails instead of hanging), blocking waits in
// another thread, and the process's thread count.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <thread>

#include <p11-kit/pkcs11.h>

#if defined(_WIN32)
#include <windows.h>
#include <tlhelp32.h>
#endif

namespace vt::test {

using namespace std::chrono_literals;

// True once `done` holds, false when it still does not after `limit`.
inline bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 10s) {
  const auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

struct slot_event {
  CK_RV rv = CKR_GENERAL_ERROR;
  CK_SLOT_ID slot = static_cast<CK_SLOT_ID>(-1);
};

// C_WaitForSlotEvent in a thread of its own.
inline std::future<slot_event> wait_in_thread(CK_FUNCTION_LIST* f, CK_FLAGS flags = 0) {
  return std::async(std::launch::async, [f, flags] {
    slot_event e;
    e.rv = f->C_WaitForSlotEvent(flags, &e.slot, nullptr);
    return e;
  });
}

// The threads of this process. A sanitizer runtime may start a thread of its
// own when the first thread is made: one thread made and joined first keeps
// it out of the difference of two counts.
inline std::size_t thread_count() {
  static const bool runtime_settled = [] {
    std::thread([] {}).join();
    return true;
  }();
  (void)runtime_settled;
  std::size_t n = 0;
#if defined(_WIN32)
  const HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == GetCurrentProcessId()) ++n;
  }
  CloseHandle(snapshot);
#else
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
#endif
  return n;
}

}  // namespace vt::test
