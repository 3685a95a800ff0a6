// Applications that end without C_Finalize with the module built for pcscd,
// on a bridged token behind a private pcscd: a C program and a Python
// program (PyKCS11), after listing the slots, after logging in and with a
// thread blocked in C_WaitForSlotEvent (the C program also unloads the
// module while its slot watcher runs). Each ends with its own exit status,
// within a second of calling exit.
#include <gtest/gtest.h>

#include <string>

#include "tests/programs/worker_pins.h"
#include "tests/support/interop_support.h"
#include "tests/support/program_exit.h"
#include "tests/support/worker_process.h"

namespace vt::test::interop {
namespace {

TEST(ExitWithoutFinalizeThroughPcscd, TheProgramEndsWithItsOwnStatusPromptly) {
  private_pcscd pcscd(fs::path(VT_BUILD_DIR) / "exit-interop");
  const command_result up = pcscd.up();
  ASSERT_EQ(up.status, 0) << up.out;
  {
    worker_process w(VT_MODULE, {});
    ASSERT_EQ(w.ask("init"), "ok");
    ASSERT_EQ(w.ask("format Exit"), "ok");
  }
  struct program {
    const char* what;
    std::vector<std::string> command;  // the mode and the PIN follow
    std::vector<std::string> modes;
  };
  const program programs[] = {
      {"C", {VT_EXIT_PROBE, VT_MODULE}, {"slots", "login", "wait", "dlclose"}},
      {"Python", {"/usr/bin/python3", VT_SOURCE_DIR "/tests/programs/exit_probe.py", VT_MODULE},
       {"slots", "login", "wait"}},
  };
  for (const program& p : programs) {
    for (const std::string& mode : p.modes) {
      SCOPED_TRACE(std::string(p.what) + " " + mode);
      std::vector<std::string> argv = p.command;
      argv.push_back(mode);
      argv.push_back(WORKER_USER_PIN);
      const program_end end = run_to_end(argv, {});
      EXPECT_EQ(end.status, 7) << end.out;
      ASSERT_GE(end.after_exiting, 0) << end.out;
      EXPECT_LT(end.after_exiting, 1.0) << "the exit took that many seconds";
    }
  }
}

}  // namespace
}  // namespace vt::test::interop
