// What the interop tests share: running a shell command, pkcs11-tool with the
// shipped module, and a private pcscd with bridged tokens that holds the
// machine's pcscd lock for as long as it lives. Built with VT_SOURCE_DIR,
// VT_BUILD_DIR and VT_MODULE defined (vt_add_interop_test).
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <utility>

namespace vt::test::interop {

namespace fs = std::filesystem;

struct command_result {
  int status;       // exit code, -1 when the command did not exit normally
  std::string out;  // standard output and standard error together
};

// Runs `command` through the shell, in `dir` when one is given.
inline command_result run(const std::string& command, const fs::path& dir = {}) {
  command_result r{-1, {}};
  const std::string line = (dir.empty() ? std::string() : "cd '" + dir.string() + "' && ") + command + " 2>&1";
  FILE* p = ::popen(line.c_str(), "r");
  if (p == nullptr) return r;
  char buffer[512];
  std::size_t n = 0;
  while ((n = std::fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  const int status = ::pclose(p);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

// The command exited 0 and said `text`: EXPECT_TRUE(ran_saying(r, "...")).
inline ::testing::AssertionResult ran_saying(const command_result& r, const std::string& text) {
  if (r.status != 0) return ::testing::AssertionFailure() << "exit code " << r.status << ":\n" << r.out;
  if (r.out.find(text) == std::string::npos) {
    return ::testing::AssertionFailure() << "no \"" << text << "\" in:\n" << r.out;
  }
  return ::testing::AssertionSuccess();
}

// The command line of pkcs11-tool with the shipped module and `arguments`.
inline std::string pkcs11_tool(const std::string& arguments) {
  return "pkcs11-tool --module '" VT_MODULE "' " + arguments;
}

// pcscd with two bridged tokens (scripts/pcsc-up.sh), private to this test:
// it holds the machine's pcscd lock from construction to destruction and
// brings pcscd and the bridges down whatever happens.
class private_pcscd {
 public:
  // The build's own directory and token state files.
  private_pcscd() : build_(VT_BUILD_DIR) { lock(); }
  // A private build directory `build`, made afresh: blank token state files
  // and the real bridge, so the run leaves the shared tokens alone.
  explicit private_pcscd(fs::path build) : build_(std::move(build)) {
    lock();
    fs::remove_all(build_);
    fs::create_directories(build_ / "bin");
    fs::create_symlink(fs::path(VT_BUILD_DIR) / "bin" / "vtsim_bridge", build_ / "bin" / "vtsim_bridge");
  }
  ~private_pcscd() {
    if (up_) down();
    if (lock_ >= 0) ::close(lock_);
  }
  private_pcscd(const private_pcscd&) = delete;
  private_pcscd& operator=(const private_pcscd&) = delete;

  const fs::path& build_dir() const { return build_; }

  command_result up() {
    up_ = true;
    return run(script("pcsc-up.sh"));
  }
  command_result down() {
    up_ = false;
    return run(script("pcsc-down.sh"));
  }

 private:
  void lock() {
    lock_ = ::open("/tmp/vantoriaa-pcscd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
  }
  std::string script(const char* name) const {
    return "VT_PCSCD_LOCKED=1 VT_BUILD_DIR='" + build_.string() + "' " VT_SOURCE_DIR "/scripts/" + name;
  }

  fs::path build_;
  int lock_ = -1;
  bool up_ = false;
};

}  // namespace vt::test::interop
