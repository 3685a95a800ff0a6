// Through the real pcscd and a bridged token: format it with the card
// commands, establish secure messaging, verify a PIN, write a file and read it
// back. The tokens live in a private build directory, so the run starts from
// a blank token and leaves the shared ones alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "cardos/zcosapi_filemgr.h"
#include "device/device_registry.h"
#include "tests/card/cardos/format_steps.h"
#include "tests/support/interop_support.h"

namespace vt::test {
namespace {

using bytes = std::vector<std::uint8_t>;
using interop::private_pcscd;

constexpr char READER[] = "KorvexCryptoFIPS Token A 00 00";

TEST(BridgedCard, FormatSecureMessagingPinAndFileRoundTrip) {
  private_pcscd pcscd(std::filesystem::path(VT_BUILD_DIR) / "cardos-interop");
  const interop::command_result up = pcscd.up();
  ASSERT_EQ(up.status, 0) << up.out;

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
