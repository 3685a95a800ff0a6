// Through the real pcscd and a bridged token: format it with the card
// commands, establish secure messaging, verify a PIN, write a file and read it
// back. The tokens live in a private build directory, so the run starts from
// a blank token and leaves the shared ones alone.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>

#include "cardos/zcosapi_filemgr.h"
#include "device/device_registry.h"
#include "format_steps.h"

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

const fs::path kWork = fs::path(VT_BUILD_DIR) / "cardos-interop";
constexpr char READER[] = "KorvexCryptoFIPS Token A 00 00";

std::string run(const std::string& command, int& status) {
  std::string out;
  FILE* p = ::popen((command + " 2>&1").c_str(), "r");
  if (p == nullptr) return out;
  char buffer[512];
  while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
  status = ::pclose(p);
  return out;
}

// Holds the machine's pcscd lock for the whole test and brings pcscd and the
// bridges down whatever happens.
class private_pcscd {
 public:
  private_pcscd() {
    lock_ = ::open("/tmp/vantoriaa-pcscd.lock", O_RDWR | O_CREAT | O_CLOEXEC, 0666);
    if (lock_ >= 0) ::flock(lock_, LOCK_EX);
  }
  ~private_pcscd() {
    int status = 0;
    if (up_) run(script("pcsc-down.sh"), status);
    if (lock_ >= 0) ::close(lock_);
  }
  private_pcscd(const private_pcscd&) = delete;
  private_pcscd& operator=(const private_pcscd&) = delete;

  std::string up(int& status) {
    // A private build directory: fresh token state files, the real bridge.
    fs::remove_all(kWork);
    fs::create_directories(kWork / "bin");
    fs::create_symlink(fs::path(VT_BUILD_DIR) / "bin" / "vtsim_bridge", kWork / "bin" / "vtsim_bridge");
    up_ = true;
    return run(script("pcsc-up.sh"), status);
  }

 private:
  static std::string script(const char* name) {
    return "VT_PCSCD_LOCKED=1 VT_BUILD_DIR='" + kWork.string() + "' " VT_SOURCE_DIR "/scripts/" + name;
  }
  int lock_ = -1;
  bool up_ = false;
};

TEST(BridgedCard, FormatSecureMessagingPinAndFileRoundTrip) {
  private_pcscd pcscd;
  int status = -1;
  const std::string up = pcscd.up(status);
  ASSERT_EQ(status, 0) << up;

  std::array<char, 1024> names{};
  std::size_t length = 0;
  ASSERT_EQ(enumerate_readers(names, length), 0);
  ASSERT_NE(std::string(names.data(), length).find(READER), std::string::npos);
  device_winscard* dev = find_device(READER);
  ASSERT_NE(dev, nullptr);
  ASSERT_EQ(dev->connect(), SCARD_S_SUCCESS);

  ASSERT_NO_FATAL_FAILURE(format_blank_token(dev, "VTSIMA0000000001"));

  ASSERT_EQ(open_secure_channel(dev), CARD_OK);
  std::uint32_t tries = 0;
  EXPECT_EQ(verify_pin(dev, PIN_USER, "wrong-user-pin", tries), 0x63C0u | (USER_TRIES - 1));
  EXPECT_EQ(tries, USER_TRIES - 1u);
  ASSERT_EQ(verify_pin(dev, PIN_USER, USER_PIN, tries), CARD_OK);

  // Directories and a file of 3000 bytes, written and read back wrapped.
  sm_flag = 1;
  zcosapi_filemgr files(dev);
  file_info_record info;
  ASSERT_EQ(files.CreateDirectory("root", 0x2000, 0x11, 0x11), CARD_OK);
  ASSERT_EQ(files.SelectByPath(bytes{0x3F, 0x00, 0x20, 0x00}, info), CARD_OK);
  ASSERT_EQ(files.CreateDirectory("mscp", 0x4000, 0xFF, 0xFF), CARD_OK);
  ASSERT_EQ(files.SelectByPath(bytes{0x3F, 0x00, 0x20, 0x00, 0x40, 0x00}, info), CARD_OK);
  ASSERT_EQ(create_file(dev, 0, 0x1234, 3000, "interop", 0x11, 0x11, 0), CARD_OK);
  bytes content(3000);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 13 + 5);
  for (std::size_t at = 0; at < content.size(); at += FILE_PIECE_MAX) {
    const auto piece = std::span(content).subspan(at, std::min(FILE_PIECE_MAX, content.size() - at));
    ASSERT_EQ(update_file(dev, "interop", static_cast<std::uint32_t>(at), piece, at == 0 ? 1 : 0), CARD_OK);
  }
  bytes back(content.size());
  for (std::size_t at = 0; at < back.size(); at += FILE_PIECE_MAX) {
    const auto want = static_cast<std::uint32_t>(std::min(FILE_PIECE_MAX, back.size() - at));
    std::size_t got = 0;
    ASSERT_EQ(files.ReadBinary("interop", static_cast<std::uint32_t>(at), want, std::span(back).subspan(at), got),
              CARD_OK);
    ASSERT_EQ(got, want);
  }
  sm_flag = 0;
  EXPECT_EQ(back, content);

  // The file is closed to a session that has not proved the PIN.
  ASSERT_EQ(zcosapi_pinmgr(dev).ClearSecureState(), CARD_OK);
  std::size_t got = 0;
  EXPECT_EQ(files.ReadBinary("interop", 0, 16, back, got), SW_SECURITY_NOT_SATISFIED);

  dev->disconnect();
  EXPECT_EQ(unregister_device(dev), 0);
}

}  // namespace
}  // namespace vt::test
