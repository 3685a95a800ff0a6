// secret_line: the line assembly both sides of console.cpp share; only how
// one byte of standard input is read differs.
#pragma once

#include <cstddef>
#include <span>

namespace vt::platform {

// `read_byte(c)` gives 1 for a byte in c, 0 at the end of input, -1 on an
// error. The line's characters (a '\r' dropped, '\n' ending it) go to
// `buffer`, terminated; the result is as read_secret_line's.
template <class ReadByte>
int assemble_secret_line(std::span<char> buffer, ReadByte read_byte) noexcept {
  if (buffer.empty()) return -1;
  std::size_t n = 0;
  bool too_long = false;
  for (;;) {
    char c = 0;
    const int got = read_byte(c);
    if (got < 0) return -1;
    if (got == 0) {
      if (n == 0) return -1;
      break;
    }
    if (c == '\n') break;
    if (c == '\r') continue;
    if (n + 1 < buffer.size()) {
      buffer[n++] = c;
    } else {
      too_long = true;
    }
    c = 0;
  }
  buffer[n] = '\0';
  return too_long ? -1 : static_cast<int>(n);
}

}  // namespace vt::platform
