// console: reading a secret (a PIN) from standard input for the command-line
// tools, never echoed on a terminal and never left in a stdio buffer.
#pragma once

#include <span>

namespace vt::platform {

// True when standard input is a terminal (a person types at it).
bool stdin_is_terminal() noexcept;

// Reads one line from standard input into `buffer` (without the line end),
// byte by byte, with echo off while standard input is a terminal. The number
// of characters, or -1 at the end of input, on a read error, or for a line
// that does not fit in buffer.size() - 1 characters. The caller wipes the
// buffer after use.
int read_secret_line(std::span<char> buffer) noexcept;

}  // namespace vt::platform
