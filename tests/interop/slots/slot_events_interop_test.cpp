// Slot events through the real pcscd: a PyKCS11 program that loaded the
// module before any token was there waits in C_WaitForSlotEvent while tokens
// are put in and pulled out (their bridges started and stopped) and while
// pcscd itself goes down and comes back, without reloading the module.
#include <gtest/gtest.h>

#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <set>
#include <string>

#include "tests/support/interop_support.h"

extern char** environ;

namespace vt::test::interop {
namespace {

using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

const fs::path kWork = fs::path(VT_BUILD_DIR) / "slot-events-interop";
constexpr char SO_PIN[] = "so-pin-4711";

// The waiting program, its output read line by line.
class waiting_program {
 public:
  waiting_program() {
    int fds[2];
    if (pipe(fds) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    const std::string script = VT_SOURCE_DIR "/tests/interop/slots/wait_for_slot_events.py";
    const std::string module = VT_MODULE;
    char* argv[] = {const_cast<char*>("/usr/bin/python3"), const_cast<char*>(script.c_str()),
                    const_cast<char*>(module.c_str()), nullptr};
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(fds[1]);
    out_ = fds[0];
  }
  ~waiting_program() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }

  // The next line, or "" after `limit`.
  std::string next_line(std::chrono::milliseconds limit = 10s) {
    const auto end = clock_type::now() + limit;
    for (;;) {
      if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
        std::string line = buffer_.substr(0, nl);
        buffer_.erase(0, nl + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - clock_type::now());
      if (left <= 0ms) return "";
      pollfd p{out_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return "";
      char chunk[256];
      const ssize_t n = ::read(out_, chunk, sizeof chunk);
      if (n <= 0) return "";
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  std::string buffer_;
};

command_result token(const std::string& action, const char* which) {
  return run("VT_BUILD_DIR='" + kWork.string() + "' " VT_SOURCE_DIR "/scripts/pcsc-token.sh " + action + " " + which);
}

TEST(SlotEventsInterop, AWaitingProgramSeesTokensAndPcscdComeAndGo) {
  private_pcscd pcscd(kWork);
  command_result r = pcscd.up();
  ASSERT_EQ(r.status, 0) << r.out;
  // Formatted tokens, so that C_GetTokenInfo has a serial number to give.
  for (const char* slot : {"0", "1"}) {
    r = run(pkcs11_tool(std::string("--slot ") + slot + " --init-token --label L --so-pin " + SO_PIN));
    ASSERT_TRUE(ran_saying(r, "Token successfully initialized"));
  }
  ASSERT_EQ(token("stop", "a").status, 0);
  ASSERT_EQ(token("stop", "b").status, 0);

  waiting_program program;
  ASSERT_EQ(program.next_line(), "slots 0") << "loaded before the tokens are there";

  // Token A in: its slot, within about a second.
  const auto inserted = clock_type::now();
  ASSERT_EQ(token("start", "a").status, 0);
  std::string line = program.next_line();
  const auto latency = std::chrono::duration_cast<std::chrono::milliseconds>(clock_type::now() - inserted);
  EXPECT_EQ(line, "event 0 present VTSIMA0000000001");
  std::cout << "insertion seen after " << latency.count() << " ms\n";
  EXPECT_LT(latency, 3s) << "the program waits on a poll, not on the watcher";

  ASSERT_EQ(token("stop", "a").status, 0);
  EXPECT_EQ(program.next_line(), "event 0 absent");

  ASSERT_EQ(token("start", "a").status, 0);
  EXPECT_EQ(program.next_line(), "event 0 present VTSIMA0000000001");
  ASSERT_EQ(token("start", "b").status, 0);
  EXPECT_EQ(program.next_line(), "event 1 present VTSIMB0000000002");

  // pcscd down: every token removed; up again: both back, same program.
  r = pcscd.down();
  ASSERT_EQ(r.status, 0) << r.out;
  std::set<std::string> lines{program.next_line(), program.next_line()};
  EXPECT_EQ(lines, (std::set<std::string>{"event 0 absent", "event 1 absent"}));
  r = pcscd.up();
  ASSERT_EQ(r.status, 0) << r.out;
  lines = {program.next_line(), program.next_line()};
  EXPECT_EQ(lines, (std::set<std::string>{"event 0 present VTSIMA0000000001", "event 1 present VTSIMB0000000002"}));
}

}  // namespace
}  // namespace vt::test::interop
