// Each token keeps its state in one file, rewritten atomically after every change.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "host.h"
#include "simulator/card/state_file.h"

namespace vtsim::testing {
namespace {

bytes sign_data() {
  bytes d = from_hex("4500 40000013");
  d.resize(d.size() + 32, 1);
  return d;
}

class card_persistence : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("vtsim_persist_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    path = dir / "token.state";
  }
  void TearDown() override { std::filesystem::remove_all(dir); }
  std::filesystem::path dir, path;
};

TEST_F(card_persistence, TokenSurvivesARestartWithFilesPinsAndKeys) {
  {
    host h(token::create({.serial = "PERSIST000000001", .state_file = path}));
    h.format(0);
    ASSERT_EQ(h.select_path({0x3F, 0x00, 0x20, 0x00, 0x40, 0x00}), 0x9000);
    bytes write{0x00};
    append(write, name_io(0, "cmapfile"));
    append(write, text_bytes("ab"));
    ASSERT_EQ(h.cmd(0x80, 0x45, 0x40, 0x00, write).sw, 0x9000);
    ASSERT_EQ(h.verify(2, "wrongpin"), 0x63C9);
    ASSERT_EQ(h.verify(2, kUserPin), 0x9000);
    ASSERT_EQ(h.cmd(0x80, 0x42, 0x00, 0x00, create_file_record(0x20, 0x4400, 0, "", 0xFF, 0x11, 0x11)).sw, 0x9000);
    ASSERT_EQ(h.cmd(0x80, 0x42, 0x00, 0x00, create_file_record(0x30, 0x4500, 0, "", 0x00, 0x11, 0x11)).sw, 0x9000);
    ASSERT_EQ(h.cmd(0x80, 0x81, 0x00, 0x00, from_hex("4400 4500 40001010 00 03"), 0).sw, 0x9000);
    ASSERT_EQ(h.verify(2, "wrongpin"), 0x63C9);  // the last thing before the "restart"
  }
  std::string error;
  auto reopened = token::open(path, &error);
  ASSERT_TRUE(reopened) << error;
  EXPECT_EQ(reopened->serial(), "SIM0000000000001");  // as the format wrote it
  host h(reopened);
  EXPECT_EQ(h.cmd(0x80, 0x32, 0x00, 0x02, {}, 0).data[5], 9);   // counters persist
  EXPECT_EQ(h.cmd(0x00, 0xCA, 0x01, 0x08, {}, 0).data[1], 0);   // verified states do not
  ASSERT_EQ(h.select_path({0x3F, 0x00, 0x20, 0x00, 0x40, 0x00}), 0x9000);
  EXPECT_EQ(h.cmd(0x80, 0x44, 0x40, 0x00, name_io(0, "cmapfile"), 2).data, text_bytes("ab"));
  ASSERT_EQ(h.verify(2, kUserPin), 0x9000);
  EXPECT_EQ(h.cmd(0x80, 0x89, 0x01, 0x00, sign_data(), 0).sw, 0x9000);
  // No temporary left behind: the state file and the lock beside it.
  std::set<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir)) names.insert(entry.path().filename().string());
  EXPECT_EQ(names, (std::set<std::string>{path.filename().string(), path.filename().string() + ".lock"}));
}

TEST_F(card_persistence, DamagedOrForeignFilesAreRefused) {
  ASSERT_TRUE(token::create({.state_file = path}));
  const auto size = std::filesystem::file_size(path);
  {
    std::fstream f(path, std::ios::in | std::ios::out | std::ios::binary);
    f.seekp(static_cast<std::streamoff>(size / 2));
    f.put('\x5A');
  }
  std::string error;
  EXPECT_FALSE(token::open(path, &error));
  EXPECT_NE(error.find("corrupted"), std::string::npos);
  std::ofstream(path, std::ios::binary | std::ios::trunc) << "not a token";
  EXPECT_FALSE(token::open(path, &error));
  // A file larger than any token's state is refused unread (a sparse one
  // here, which reading would blow up to its whole size).
  std::filesystem::resize_file(path, STATE_FILE_MAX + 1);
  EXPECT_FALSE(token::open(path, &error));
  EXPECT_NE(error.find("too large"), std::string::npos) << error;
  EXPECT_FALSE(token::open(dir / "missing.state", &error));
  // open_or_create keeps an existing file and makes a blank one otherwise.
  auto made = token::open_or_create({.serial = "NEW0000000000001", .state_file = dir / "new.state"});
  ASSERT_TRUE(made);
  auto kept = token::open_or_create({.serial = "OTHER00000000001", .state_file = dir / "new.state"});
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept->serial(), "NEW0000000000001");
}

}  // namespace
}  // namespace vtsim::testing
