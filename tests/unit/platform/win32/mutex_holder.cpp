// The other process of the Windows named-mutex tests. It opens the mutex by
// name and, by its first argument:
//   try  <mutex> <ms>            waits at most ms; exits with the wait_result
//                                (releasing the mutex when it got it)
//   hold <mutex> <event> <ms>    takes it, signals the event, keeps it ms, releases it
//   keep <mutex> <event> <end>   takes it, signals the event, and never releases it:
//                                end "exit" returns from main, "hang" waits to be killed
// Exit code 10 and above: bad arguments or the mutex could not be opened.
#include <windows.h>

#include <cstdlib>
#include <string>

#include "platform/named_mutex.h"

using vt::platform::named_mutex;
using vt::platform::wait_result;

namespace {

bool signal_event(const char* name) {
  HANDLE e = OpenEventA(EVENT_MODIFY_STATE, FALSE, name);
  if (!e) return false;
  const bool done = SetEvent(e) != FALSE;
  CloseHandle(e);
  return done;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 10;
  const std::string mode = argv[1];
  named_mutex m(argv[2]);
  if (!m.is_open()) return 11;
  if (mode == "try") {
    const wait_result r = m.wait(std::chrono::milliseconds(std::atoi(argv[3])));
    if (r == wait_result::acquired || r == wait_result::abandoned) m.release();
    return static_cast<int>(r);
  }
  if (argc < 5) return 10;
  const wait_result r = m.wait();
  if (r != wait_result::acquired) return 12;
  if (!signal_event(argv[3])) return 13;
  if (mode == "hold") {
    Sleep(static_cast<DWORD>(std::atoi(argv[4])));
    return m.release() ? 0 : 14;
  }
  if (mode == "keep") {
    if (std::string(argv[4]) == "hang") Sleep(INFINITE);
    return 0;  // ends holding it
  }
  return 10;
}
