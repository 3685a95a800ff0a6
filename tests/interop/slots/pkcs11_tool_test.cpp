// pkcs11-tool, as a user runs it, with the shipped module through the real
// pcscd and a bridged token: format a blank token, give it a user PIN, use
// it, change the PIN, and find label and PINs again after pcscd and the
// bridges restarted. The tokens live in a private build directory, so the
// run starts from blank tokens and leaves the shared ones alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

namespace {

namespace fs = std::filesystem;

const fs::path kWork = fs::path(VT_BUILD_DIR) / "slots-interop";
constexpr char SO_PIN[] = "so-pin-4711";
constexpr char USER_PIN[] = "user-pin-0815";
constexpr char NEW_USER_PIN[] = "user-pin-4242";

struct result {
  int status;  // exit code
  std::string out;
};

result run(const std::string& command) {
  result r{-1, {}};
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return r;
  char buffer[512];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

result tool(const std::string& arguments) {
  return run(std::string("pkcs11-tool --module '" VT_MODULE "' ") + arguments);
}

// Holds the machine's pcscd lock for the whole test and brings pcscd and the
// bridges down whatever happens.
class private_pcscd {
 public:
  private_pcscd() {
    lock_ = ::open("/tmp/vantoriaa-pcscd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
    fs::remove_all(kWork);
    fs::create_directories(kWork / "bin");
    fs::create_symlink(fs::path(VT_BUILD_DIR) / "bin" / "vtsim_bridge", kWork / "bin" / "vtsim_bridge");
  }
  ~private_pcscd() {
    if (up_) down();
    if (lock_ >= 0) ::close(lock_);
  }
  private_pcscd(const private_pcscd&) = delete;
  private_pcscd& operator=(const private_pcscd&) = delete;

  result up() {
    up_ = true;
    return run(script("pcsc-up.sh"));
  }
  result down() {
    up_ = false;
    return run(script("pcsc-down.sh"));
  }

 private:
  static std::string script(const char* name) {
    return "VT_PCSCD_LOCKED=1 VT_BUILD_DIR='" + kWork.string() + "' " VT_SOURCE_DIR "/scripts/" + name;
  }
  int lock_ = -1;
  bool up_ = false;
};

#define EXPECT_RUN(r, text)                          \
  do {                                               \
    EXPECT_EQ((r).status, 0) << (r).out;             \
    EXPECT_NE((r).out.find(text), std::string::npos) << (r).out; \
  } while (0)

TEST(Pkcs11Tool, FormatInitPinUseChangeAndKeepAcrossARestart) {
  private_pcscd pcscd;
  result r = pcscd.up();
  ASSERT_EQ(r.status, 0) << r.out;

  r = tool(std::string("--init-token --label L --so-pin ") + SO_PIN);
  EXPECT_RUN(r, "Token successfully initialized");
  r = tool(std::string("--login --login-type so --so-pin ") + SO_PIN + " --init-pin --pin " + USER_PIN);
  EXPECT_RUN(r, "User PIN successfully initialized");

  r = tool("-L");
  EXPECT_RUN(r, "token label        : L\n");
  EXPECT_NE(r.out.find("token initialized, PIN initialized"), std::string::npos) << r.out;

  r = run(std::string("pkcs11-tool --module '" VT_MODULE "' --login --pin ") + USER_PIN +
          " --generate-random 64 2>/dev/null | wc -c");
  EXPECT_EQ(r.out, "64\n");
  r = tool(std::string("--change-pin --pin ") + USER_PIN + " --new-pin " + NEW_USER_PIN);
  EXPECT_RUN(r, "PIN successfully changed");
  r = tool(std::string("--login --pin ") + USER_PIN + " --generate-random 8");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("CKR_PIN_INCORRECT"), std::string::npos) << r.out;

  r = pcscd.down();
  ASSERT_EQ(r.status, 0) << r.out;
  r = pcscd.up();
  ASSERT_EQ(r.status, 0) << r.out;
  r = tool("-L");
  EXPECT_RUN(r, "token label        : L\n");
  r = run(std::string("pkcs11-tool --module '" VT_MODULE "' --login --pin ") + NEW_USER_PIN +
          " --generate-random 8 2>/dev/null | wc -c");
  EXPECT_EQ(r.out, "8\n");
  // The SO PIN too: the SO sets the user PIN it already has.
  r = tool(std::string("--login --login-type so --so-pin ") + SO_PIN + " --init-pin --pin " + NEW_USER_PIN);
  EXPECT_RUN(r, "User PIN successfully initialized");
}

}  // namespace
