// A private X server (Xvfb) on a display number it picks itself, for the
// tests that drive a real window.
#pragma once

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace vt::test::interop {

// An X server of its own: Xvfb picks a free display number and tells it.
class virtual_display {
 public:
  explicit virtual_display(const std::filesystem::path& log) {
    int fds[2];
    if (::pipe(fds) != 0) return;
    server_ =
        std::make_unique<child_process>(std::vector<std::string>{"Xvfb", "-displayfd", std::to_string(fds[1]),
                                                                 "-screen", "0", "1024x768x24", "-nolisten", "tcp"},
                                        log);
    ::close(fds[1]);
    std::string number;
    char c = 0;
    while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
    ::close(fds[0]);
    if (!number.empty()) name_ = ":" + number;
  }
  virtual_display(const virtual_display&) = delete;
  virtual_display& operator=(const virtual_display&) = delete;

  const std::string& name() const { return name_; }

 private:
  std::unique_ptr<child_process> server_;
  std::string name_;
};

}  // namespace vt::test::interop
