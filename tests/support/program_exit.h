// A program run to its end, for the tests of how applications end: its exit
// status, what it printed, and how long it took to end once it said
// "exiting" (the line such a program prints right before it calls exit).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <vector>

extern char** environ;

namespace vt::test {

struct program_end {
  int status = -1;        // exit code; -signal when a signal ended it; -1000 when it was killed for hanging
  std::string out;        // standard output and standard error together
  double after_exiting = -1;  // seconds from its "exiting" line to its end; -1 without that line
};

// This process's environment with `env` added (each entry "NAME=value"
// replaces the inherited one).
inline std::vector<std::string> environment_with(const std::vector<std::string>& env) {
  std::vector<std::string> environment = env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const std::string& mine : env)
      replaced = replaced || entry.compare(0, entry.find('=') + 1, mine, 0, mine.find('=') + 1) == 0;
    if (!replaced) environment.push_back(entry);
  }
  return environment;
}

// The simulator-linked module's tokens in `dir`: one token, "token-a.state".
inline std::vector<std::string> token_dir_environment(const std::string& dir) {
  return {"VTSIM_TOKEN_DIR=" + dir, "VTSIM_TOKENS=1"};
}

// Runs `argv` with `env` added to this process's environment, and kills it
// after `limit`.
inline program_end run_to_end(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                              std::chrono::seconds limit = std::chrono::seconds(60)) {
  using clock = std::chrono::steady_clock;
  program_end result;
  int out[2];
  if (pipe2(out, O_CLOEXEC) != 0) return result;
  std::vector<std::string> environment = environment_with(env);
  std::vector<char*> args, envp;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  for (std::string& e : environment) envp.push_back(e.data());
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  posix_spawn_file_actions_addclose(&actions, out[0]);
  posix_spawn_file_actions_addclose(&actions, out[1]);
  pid_t pid = -1;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  close(out[1]);
  if (spawned != 0) {
    close(out[0]);
    return result;
  }
  const auto start = clock::now();
  std::chrono::time_point<clock> said_exiting{};
  bool hung = false;
  for (;;) {
    const auto left = limit - (clock::now() - start);
    if (left <= std::chrono::seconds(0)) {
      hung = true;
      kill(pid, SIGKILL);
      break;
    }
    pollfd p{out[0], POLLIN, 0};
    if (poll(&p, 1, static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(left).count())) <= 0)
      continue;
    char buffer[512];
    const ssize_t n = read(out[0], buffer, sizeof buffer);
    if (n <= 0) break;  // its end (or every holder of its output has closed it)
    result.out.append(buffer, static_cast<std::size_t>(n));
    if (said_exiting == clock::time_point{} && result.out.find("exiting\n") != std::string::npos)
      said_exiting = clock::now();
  }
  close(out[0]);
  int status = 0;
  waitpid(pid, &status, 0);
  const auto end = clock::now();
  if (hung) {
    result.status = -1000;
  } else {
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  if (said_exiting != clock::time_point{})
    result.after_exiting = std::chrono::duration<double>(end - said_exiting).count();
  return result;
}

}  // namespace vt::test
