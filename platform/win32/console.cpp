#include "platform/console.h"
#include "platform/secret_line.h"

#include <cstddef>

#include <windows.h>

namespace vt::platform {
namespace {

// Echo off for the life of the object on a console input; the console's
// mode comes back on every path out.
class echo_off {
 public:
  explicit echo_off(HANDLE input) noexcept : input_(input) {
    if (!GetConsoleMode(input_, &saved_)) return;
    active_ = SetConsoleMode(input_, saved_ & ~static_cast<DWORD>(ENABLE_ECHO_INPUT)) != 0;
  }
  ~echo_off() {
    if (active_) SetConsoleMode(input_, saved_);
  }
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;

 private:
  HANDLE input_;
  DWORD saved_ = 0;
  bool active_ = false;
};

}  // namespace

bool stdin_is_terminal() noexcept {
  DWORD mode = 0;
  return GetConsoleMode(GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

int read_secret_line(std::span<char> buffer) noexcept {
  if (buffer.empty()) return -1;
  const HANDLE input = GetStdHandle(STD_INPUT_HANDLE);
  echo_off quiet_if_console(input);
  return assemble_secret_line(buffer, [input](char& c) {
    DWORD got = 0;
    if (!ReadFile(input, &c, 1, &got, nullptr)) return -1;
    return static_cast<int>(got);
  });
}

}  // namespace vt::platform
