// Starting a program with its output in a log file, waiting for it with a
// time limit, and stopping it at the end of a scope: for tests that run
// servers and windows of their own.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace vt::test::interop {

// Waits for a child, giving up (and killing it) after `patience`; its exit
// code, -1 when it did not exit by itself.
inline int reap(pid_t pid, std::chrono::milliseconds patience) {
  using namespace std::chrono_literals;
  int status = 0;
  for (auto waited = 0ms; waited < patience; waited += 20ms) {
    if (::waitpid(pid, &status, WNOHANG) == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::this_thread::sleep_for(20ms);
  }
  ::kill(pid, SIGKILL);
  ::waitpid(pid, &status, 0);
  return -1;
}

// Starts `argv` with standard output and error into `log`, the given DISPLAY
// and the environment entries `env` ("NAME=value") added.
inline pid_t spawn(const std::vector<std::string>& argv, const std::filesystem::path& log,
                   const std::string& display = {}, const std::vector<std::string>& env = {}) {
  const pid_t pid = ::fork();
  if (pid != 0) return pid;
  const int out = ::open(log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ::dup2(out, STDOUT_FILENO);
  ::dup2(out, STDERR_FILENO);
  if (!display.empty()) ::setenv("DISPLAY", display.c_str(), 1);
  for (const auto& entry : env) ::putenv(const_cast<char*>(entry.c_str()));
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execvp(args[0], args.data());
  ::_exit(127);
}

// A started program that is stopped (SIGTERM, then SIGKILL after five
// seconds) when it goes out of scope, whatever the test did meanwhile.
class child_process {
 public:
  child_process() = default;
  child_process(const std::vector<std::string>& argv, const std::filesystem::path& log, const std::string& display = {},
                const std::vector<std::string>& env = {})
      : pid_(spawn(argv, log, display, env)) {}
  ~child_process() { stop(); }
  child_process(const child_process&) = delete;
  child_process& operator=(const child_process&) = delete;

  pid_t pid() const { return pid_; }
  // Sends SIGTERM and waits: the exit code, -1 when it did not exit by itself
  // or was not running.
  int stop() {
    if (pid_ <= 0) return -1;
    ::kill(pid_, SIGTERM);
    const int code = reap(pid_, std::chrono::seconds(5));
    pid_ = -1;
    return code;
  }

 private:
  pid_t pid_ = -1;
};

}  // namespace vt::test::interop
