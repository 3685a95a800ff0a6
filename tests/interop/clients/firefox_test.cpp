// Firefox ESR with the token (client_token.h), as an organisation deploys
// it: a private copy of the installed browser whose enterprise policy
// (distribution/policies.json, SecurityDevices) loads the module, a fresh
// profile that trusts the test CA and picks a client certificate by itself,
// and a TLS 1.3 server that asks for one. The user PIN is typed into the
// browser's dialog on a private X display; the server verifies the token's
// certificate and its page, as the browser shows it, names that
// certificate. Screenshots: firefox_pin.png and firefox_page.png in the
// build folder.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/interop/clients/client_token.h"
#include "tests/support/child_process.h"
#include "tests/support/virtual_display.h"

namespace vt::test::interop {
namespace {

constexpr char INSTALLED[] = "/usr/lib/firefox-esr";

// A copy of the installed browser in `app` that reads its policies from its
// own distribution folder, leaving the system's alone: the program itself
// copied (the browser finds its folder from the program's real path), the
// rest linked.
void private_firefox(const fs::path& app, const std::string& policies) {
  fs::remove_all(app);
  fs::create_directories(app / "distribution");
  for (const auto& entry : fs::directory_iterator(INSTALLED)) {
    const std::string name = entry.path().filename();
    if (name == "distribution" || name == "firefox-bin") continue;
    if (name == "firefox-esr") {
      fs::copy_file(entry.path(), app / name);
    } else {
      fs::create_symlink(entry.path(), app / name);
    }
  }
  std::ofstream(app / "distribution" / "policies.json") << policies;
}

TEST_F(ClientsTest, FirefoxAuthenticatesWithTheTokenCertificateAfterThePinDialog) {
  client_token& t = token();
  const fs::path home = t.work() / "firefox";
  fs::remove_all(home);
  // The module, and no first-run pages, update checks or reports.
  private_firefox(home / "app", R"({"policies": {
  "SecurityDevices": {"Add": {"vantoriaa": ")" VT_MODULE R"("}},
  "DisableAppUpdate": true, "DisableTelemetry": true, "DontCheckDefaultBrowser": true,
  "OverrideFirstRunPage": "", "OverridePostUpdatePage": "", "NoDefaultBookmarks": true
}}
)");
  ASSERT_NO_FATAL_FAILURE(make_nss_db(t, "firefox/profile", false));
  std::ofstream(home / "profile" / "user.js")
      << "user_pref(\"security.default_personal_cert\", \"Select Automatically\");\n";

  tls_server server(t, ALICE, false);
  ASSERT_FALSE(server.port().empty());
  virtual_display display(home / "xvfb.log");
  ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
  const auto x = [&](const std::string& command) { return run("DISPLAY=" + display.name() + " " + command); };
  child_process browser({(home / "app" / "firefox-esr").string(), "--no-remote", "--profile",
                         (home / "profile").string(), "https://127.0.0.1:" + server.port() + "/"},
                        home / "firefox.log", display.name(), {"HOME=" + home.string()});

  // The server's request makes the browser ask for the token's PIN.
  command_result r = x("timeout 60 xdotool search --sync --onlyvisible --name '^Password Required'");
  ASSERT_EQ(r.status, 0) << "no PIN dialog; the browser says:\n" << file_text(home / "firefox.log");
  const std::string dialog = r.out.substr(0, r.out.find('\n'));
  x("import -window root '" VT_BUILD_DIR "/firefox_pin.png'");
  x("xdotool windowfocus --sync " + dialog + " type --delay 20 '" + USER_PIN + "'");
  x("xdotool key Return");

  EXPECT_TRUE(server.verified(ALICE)) << "the browser says:\n" << file_text(home / "firefox.log");
  // The page as the browser shows it, copied from its window.
  std::string page;
  for (int i = 0; i < 40 && page.find("Client certificate") == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(250));
    r = x("xdotool search --onlyvisible --name 'Mozilla Firefox$' windowfocus --sync"
          " key --clearmodifiers ctrl+a ctrl+c");
    if (r.status == 0) page = x("timeout 5 xclip -o -selection clipboard").out;
  }
  // Unselected, and scrolled to the certificate at the end of the page.
  x("xdotool mousemove 500 400 click 1 key End");
  x("import -window root '" VT_BUILD_DIR "/firefox_page.png'");
  EXPECT_NE(page.find("Protocol  : TLSv1.3"), std::string::npos) << page;
  EXPECT_NE(page.find(std::string("Subject: ") + ALICE.page_subject), std::string::npos) << page;

  // The module came from the policy: the browser recorded it in the profile.
  EXPECT_NE(file_text(home / "profile" / "pkcs11.txt").find("library=" VT_MODULE "\nname=vantoriaa\n"),
            std::string::npos)
      << file_text(home / "profile" / "pkcs11.txt");
}

}  // namespace
}  // namespace vt::test::interop
