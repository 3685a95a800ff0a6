/*
 * Reads one secret line from standard input with terminal echo turned off for the read and
 * restored afterwards. The shared assemble_secret_line does the line assembly, and this side only
 * supplies a one-byte read.
 */
#include "platform/console.h"
#include "platform/secret_line.h"

#include <cstddef>

#include <termios.h>
#include <unistd.h>

namespace vt::platform {
namespace {

// Echo off for the life of the object; the terminal's settings come back
// on every path out.
class echo_off {
 public:
  echo_off() noexcept {
    // When standard input is not a terminal, tcgetattr fails, nothing is changed and active_ stays
    // false, so the destructor restores nothing.
    if (tcgetattr(STDIN_FILENO, &saved_) != 0) return;
    termios quiet = saved_;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    // ECHONL still echoes the closing newline, so the cursor moves past the hidden input.
    quiet.c_lflag |= ECHONL;
    active_ = tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet) == 0;
  }
  ~echo_off() {
    if (active_) tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
  }
  echo_off(const echo_off&) = delete;
  echo_off& operator=(const echo_off&) = delete;

 private:
  termios saved_{};
  bool active_ = false;
};

}  // namespace

bool stdin_is_terminal() noexcept { return isatty(STDIN_FILENO) == 1; }

int read_secret_line(std::span<char> buffer) noexcept {
  // An empty buffer fails before the terminal is touched.
  if (buffer.empty()) return -1;
  echo_off quiet_if_terminal;
  return assemble_secret_line(buffer, [](char& c) {
    const ssize_t got = read(STDIN_FILENO, &c, 1);
    return got < 0 ? -1 : static_cast<int>(got);
  });
}

}  // namespace vt::platform
