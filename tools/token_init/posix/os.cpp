/*
 * POSIX side of the tool's OS layer: it finds the running program's folder through /proc/self/exe,
 * names a fixed system settings folder, replaces a file through an owner-only temporary file that
 * is flushed and renamed over it, and reads one secret line from standard input. On a terminal the
 * line is typed after a prompt with echo off; otherwise it is read as is. The line read goes
 * through secret_text::take, so the local buffer is wiped once the secret is copied.
 */
#include "tools/token_init/os.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <system_error>

namespace vt::token_init::os {

std::filesystem::path program_directory() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  // Any failure, such as a system without /proc, gives an empty path, which settings_places skips.
  return ec ? std::filesystem::path{} : exe.parent_path();
}

std::filesystem::path system_settings_directory() { return "/etc/vantoriaa"; }

bool write_private_file(const std::filesystem::path& file, std::string_view content, std::string& error) {
  // The temporary file sits in the target's own folder so the rename stays on one file system and
  // replaces the file in a single step; for /etc/vantoriaa/token_init.conf the template is
  // /etc/vantoriaa/.token_init.conf.XXXXXX, whose six Xs mkstemp rewrites in place, hence a
  // mutable copy.
  std::string temp = (file.parent_path() / ("." + file.filename().string() + ".XXXXXX")).string();
  // mkstemp creates the file for its owner only (0600), whatever the umask.
  const int fd = ::mkstemp(temp.data());
  if (fd < 0) {
    error = "cannot create a file in " + file.parent_path().string() + ": " + std::strerror(errno);
    return false;
  }
  bool ok = ::fchmod(fd, S_IRUSR | S_IWUSR) == 0;
  // Loops over partial writes and retries a write interrupted by a signal; a write that returns 0
  // counts as a failure, so the loop cannot spin.
  for (std::size_t done = 0; ok && done < content.size();) {
    const ssize_t n = ::write(fd, content.data() + done, content.size() - done);
    if (n < 0 && errno == EINTR) continue;
    ok = n > 0;
    if (ok) done += static_cast<std::size_t>(n);
  }
  // The content reaches the disk before the rename makes it visible under the real name.
  ok = ok && ::fsync(fd) == 0;
  // close comes first in the expression so the descriptor is closed even when an earlier step
  // failed.
  ok = ::close(fd) == 0 && ok;
  // The target is replaced only when every step succeeded; otherwise the temporary file is removed
  // and the old file stays as it was.
  ok = ok && ::rename(temp.c_str(), file.c_str()) == 0;
  if (!ok) {
    error = "cannot write " + file.string() + ": " + std::strerror(errno);
    ::unlink(temp.c_str());
  }
  return ok;
}

bool input_is_terminal() { return ::isatty(STDIN_FILENO) == 1; }

std::optional<secret_text> read_secret_line(const char* prompt) {
  std::string line;
  bool got = false;
  termios saved{};
  // Echo is changed only when standard input is a terminal whose attributes can be read; piped
  // input gets no prompt.
  if (input_is_terminal() && ::tcgetattr(STDIN_FILENO, &saved) == 0) {
    std::fputs(prompt, stderr);
    std::fflush(stderr);
    termios quiet = saved;
    quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
    got = static_cast<bool>(std::getline(std::cin, line));
    ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
    // The Enter the user typed was not echoed, so the prompt's line is ended here.
    std::fputs("\n", stderr);
  } else {
    got = static_cast<bool>(std::getline(std::cin, line));
  }
  if (!got) return std::nullopt;
  // Strips a trailing carriage return, so a CRLF line from a pipe gives the same secret as an LF
  // line.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return secret_text::take(line);
}

}  // namespace vt::token_init::os
