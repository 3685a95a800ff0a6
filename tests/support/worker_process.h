// An application process of its own (tests/programs/token_worker.cpp,
// VT_TOKEN_WORKER) driven through its standard input and output: with the
// simulator-linked module over the tokens of a directory, what several
// programs sharing simulated tokens look like to the tests.
#pragma once

#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/support/program_exit.h"

namespace vt::test {

class worker_process {
 public:
  // `module` loaded in a process whose environment has `env` added.
  worker_process(const std::string& module, const std::vector<std::string>& env) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    std::vector<std::string> environment = environment_with(env);
    std::vector<char*> envp;
    for (auto& e : environment) envp.push_back(e.data());
    envp.push_back(nullptr);
    const char* argv[] = {VT_TOKEN_WORKER, module.c_str(), nullptr};
    if (posix_spawn(&pid_, VT_TOKEN_WORKER, &actions, nullptr, const_cast<char**>(argv), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(in[0]);
    close(out[1]);
    to_ = fdopen(in[1], "w");
    from_ = fdopen(out[0], "r");
  }
  ~worker_process() {
    if (to_) std::fclose(to_);
    if (pid_ > 0) waitpid(pid_, nullptr, 0);
    if (from_) std::fclose(from_);
  }
  worker_process(const worker_process&) = delete;
  worker_process& operator=(const worker_process&) = delete;

  // Sends one command without waiting for its answer.
  void send(const std::string& command) {
    std::fprintf(to_, "%s\n", command.c_str());
    std::fflush(to_);
  }
  // The next answer ("" once the process has gone).
  std::string answer() {
    char line[4096];
    if (!from_ || !std::fgets(line, sizeof line, from_)) return "";
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    return s;
  }
  std::string ask(const std::string& command) {
    send(command);
    return answer();
  }
  // Closes its input and waits for it: its exit status, or -signal.
  int end() {
    if (to_) std::fclose(to_);
    to_ = nullptr;
    int status = 0;
    if (pid_ > 0) waitpid(pid_, &status, 0);
    pid_ = -1;
    return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }

 private:
  pid_t pid_ = -1;
  FILE* to_ = nullptr;
  FILE* from_ = nullptr;
};

}  // namespace vt::test
