// token_init as an operator uses it: a real window on a private Xvfb display,
// driven with xdotool, over the real pcscd with two bridged blank tokens and
// the real module. The outcome is checked with pkcs11-tool; the window and
// its dialogs are saved as screenshots in the build folder.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/interop_support.h"
#include "tests/support/virtual_display.h"

namespace vt::test::gui {
namespace {

using namespace interop;
using namespace std::chrono_literals;

constexpr char CAPTION[] = "Vantoria-A Initialization  V2.0";
constexpr char DIALOG[] = "Information";
constexpr char PASSWORD[] = "Pelmarok-Z";
constexpr char SO_PIN[] = "qerbo584";
constexpr char USER_PIN[] = "95173804";
constexpr char LABEL_LINE[] = "token label        : Korvex Vantoria";

class TokenInitWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    work = fs::path(VT_BUILD_DIR) / "gui-token-init";
    pcscd = std::make_unique<private_pcscd>(work);
    const command_result up = pcscd->up();
    ASSERT_EQ(up.status, 0) << up.out;

    // The program with the shipped settings beside it, as it is installed.
    fs::copy_file(VT_TOKEN_INIT, work / "bin" / "token_init");
    fs::copy_file(fs::path(VT_SOURCE_DIR) / "tools" / "token_init" / "token_init.conf",
                  work / "bin" / "token_init.conf");
    display = std::make_unique<virtual_display>(work / "xvfb.log");
    ASSERT_FALSE(display->name().empty()) << "Xvfb did not start";
    program = spawn({(work / "bin" / "token_init").string()}, work / "token_init.log", display->name());
    window = wait_for(CAPTION);
    ASSERT_FALSE(window.empty()) << "no window; token_init says:\n" << log();
  }

  void TearDown() override {
    if (program > 0) {
      ::kill(program, SIGTERM);
      reap(program, 10s);
    }
    display.reset();
    pcscd.reset();
  }

  command_result x(const std::string& command) { return run("DISPLAY=" + display->name() + " " + command); }

  // The id of the visible window titled `title`, waiting for it up to 10 s.
  std::string wait_for(const std::string& title) {
    const command_result r = x("timeout 10 xdotool search --sync --onlyvisible --name '^" + title + "$'");
    return r.status == 0 ? r.out.substr(0, r.out.find('\n')) : std::string();
  }

  bool gone(const std::string& title) {
    for (int i = 0; i < 100; ++i) {
      if (x("xdotool search --onlyvisible --name '^" + title + "$'").status != 0) return true;
      std::this_thread::sleep_for(50ms);
    }
    return false;
  }

  // Clicks into the password box, replaces its text and presses Enter there.
  void enter_password(const std::string& text) {
    x("xdotool mousemove --window " + window + " 200 64 click 1");
    x("xdotool key --clearmodifiers ctrl+a BackSpace");
    if (!text.empty()) x("xdotool type --delay 10 '" + text + "'");
  }
  void press_enter() { x("xdotool key Return"); }

  // The dialog that answers Initialize: saved as `shot` and closed with OK.
  void answer_dialog(const std::string& shot) {
    const std::string dialog = wait_for(DIALOG);
    ASSERT_FALSE(dialog.empty()) << "no \"" << DIALOG << "\" dialog; token_init says:\n" << log();
    screenshot("root", shot);
    x("xdotool windowfocus --sync " + dialog + " key Return");
    EXPECT_TRUE(gone(DIALOG)) << "the dialog stays open";
  }

  void screenshot(const std::string& which, const std::string& file) {
    const command_result r = x("import -window " + which + " '" + VT_BUILD_DIR + "/" + file + "'");
    EXPECT_EQ(r.status, 0) << r.out;
  }

  std::string log() const {
    std::ifstream in(work / "token_init.log");
    return {std::istreambuf_iterator<char>(in), {}};
  }

  static std::size_t count(const std::string& text, const std::string& part) {
    std::size_t n = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
    return n;
  }

  fs::path work;
  std::unique_ptr<private_pcscd> pcscd;
  std::unique_ptr<virtual_display> display;
  pid_t program = -1;
  std::string window;
};

TEST_F(TokenInitWindow, TheRightPasswordFormatsTheFirstTokenWithTheSettingsPins) {
  const command_result geometry = x("xdotool getwindowgeometry " + window);
  EXPECT_NE(geometry.out.find("Geometry: 461x183"), std::string::npos) << geometry.out;

  enter_password(PASSWORD);
  screenshot(window, "token_init.png");
  press_enter();
  answer_dialog("token_init_formatted.png");

  command_result r = run(pkcs11_tool("-L"));
  EXPECT_EQ(count(r.out, LABEL_LINE), 1u) << "only the first token is formatted:\n" << r.out;
  // The security officer logs in with the settings' SO PIN and sets the
  // user PIN the token already has.
  const std::string so_login = "--login --login-type so --init-pin --pin " + std::string(USER_PIN) + " --so-pin ";
  r = run(pkcs11_tool(so_login + SO_PIN));
  EXPECT_TRUE(ran_saying(r, "User PIN successfully initialized")) << "the SO PIN of the settings logs in";
  r = run(pkcs11_tool(so_login + "qerbo585"));
  EXPECT_NE(r.out.find("CKR_PIN_INCORRECT"), std::string::npos) << r.out;
  r = run(pkcs11_tool(std::string("--login --pin ") + USER_PIN + " --generate-random 8"));
  EXPECT_EQ(r.status, 0) << "the user PIN of the settings logs in:\n" << r.out;

  // The window closes cleanly, unloading the module on the way.
  ::kill(program, SIGTERM);
  EXPECT_EQ(reap(program, 10s), 0) << log();
  program = -1;
}

TEST_F(TokenInitWindow, AWrongPasswordWarnsAndLeavesTheTokensAsTheyWere) {
  enter_password("pelmarok-z");
  press_enter();
  answer_dialog("token_init_wrong_password.png");
  const command_result r = run(pkcs11_tool("-L"));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(count(r.out, LABEL_LINE), 0u) << r.out;
}

TEST_F(TokenInitWindow, WithoutATokenTheWindowSaysSoEvenForTheRightPassword) {
  // The tokens are unplugged: their bridges stop, the readers stay.
  for (const char* bridge : {"bridge-a.pid", "bridge-b.pid"}) {
    std::ifstream in(work / "pcsc" / bridge);
    pid_t pid = 0;
    ASSERT_TRUE(in >> pid);
    ::kill(pid, SIGTERM);
  }
  command_result r;
  for (int i = 0; i < 50; ++i) {
    r = run(pkcs11_tool("-L"));
    if (r.out.find("token label") == std::string::npos) break;
    std::this_thread::sleep_for(100ms);
  }
  ASSERT_EQ(r.out.find("token label"), std::string::npos) << r.out;

  enter_password(PASSWORD);
  press_enter();
  answer_dialog("token_init_no_device.png");
}

}  // namespace
}  // namespace vt::test::gui
