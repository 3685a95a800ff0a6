// Applications that end without C_Finalize, with the simulator-linked
// module on a token directory: after listing the slots, after logging in,
// with a thread blocked in C_WaitForSlotEvent, and after unloading the
// module while its slot watcher runs. Each ends with its own exit status,
// within a second of calling exit.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "tests/programs/worker_pins.h"
#include "tests/support/worker_process.h"
#include "tests/support/program_exit.h"

namespace vt::test {
namespace {

namespace fs = std::filesystem;

TEST(ExitWithoutFinalize, TheProgramEndsWithItsOwnStatusPromptly) {
  const fs::path dir = fs::temp_directory_path() / ("vt_exit_" + std::to_string(getpid()));
  fs::remove_all(dir);
  {
    worker_process w(VT_SIM_MODULE, token_dir_environment(dir));
    ASSERT_EQ(w.ask("init"), "ok");
    ASSERT_EQ(w.ask("format Exit"), "ok");
  }
  for (const char* mode : {"slots", "login", "wait", "dlclose"}) {
    SCOPED_TRACE(mode);
    const program_end end = run_to_end({VT_EXIT_PROBE, VT_SIM_MODULE, mode, WORKER_USER_PIN},
                                       token_dir_environment(dir));
    EXPECT_EQ(end.status, 7) << end.out;
    ASSERT_GE(end.after_exiting, 0) << end.out;
    EXPECT_LT(end.after_exiting, 1.0) << "the exit took that many seconds";
    if (std::string(mode) == "dlclose") {
      EXPECT_NE(end.out.find("unloaded\n"), std::string::npos) << end.out;
    }
  }
  fs::remove_all(dir);
}

}  // namespace
}  // namespace vt::test
