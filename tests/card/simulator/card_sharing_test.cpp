// One token state file served by several holders at once, as one card by
// several programs: every process that opens the file has a token object of
// its own. Each sees what the others changed at its next exchange, keeps
// its own session where that still applies, and a holder (token::hold) has
// the token to itself, so that no write is lost between processes.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "host.h"

namespace vtsim::testing {
namespace {

const bytes kContainerDir{0x3F, 0x00, 0x20, 0x00, 0x40, 0x00};

class card_sharing : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = std::filesystem::temp_directory_path() / ("vtsim_sharing_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    path = dir / "token.state";
    host maker(token::create({.serial = "SHARED0000000001", .state_file = path}));
    maker.format(0);
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::shared_ptr<token> open() {
    std::string why;
    auto t = token::open(path, &why);
    EXPECT_TRUE(t) << why;
    return t;
  }
  // Item 0x0108 byte 1: the lowest verified PIN, 0 when none is.
  static std::uint8_t verified_pin(host& h) { return h.cmd(0x00, 0xCA, 0x01, 0x08, {}, 0).data.at(1); }

  std::filesystem::path dir, path;
};

TEST_F(card_sharing, EachHolderSeesTheOthersChangesAndKeepsItsOwnSession) {
  host a(open()), b(open());
  ASSERT_EQ(a.select_path(kContainerDir), 0x9000);
  ASSERT_EQ(b.select_path(kContainerDir), 0x9000);
  bytes write{0x00};
  append(write, name_io(0, "cmapfile"));
  append(write, text_bytes("ab"));
  ASSERT_EQ(b.cmd(0x80, 0x45, 0x40, 0x00, write).sw, 0x9000);
  // Read in the directory A had selected before B's change.
  EXPECT_EQ(a.cmd(0x80, 0x44, 0x40, 0x00, name_io(0, "cmapfile"), 2).data, text_bytes("ab"));

  // A's verified user PIN stays through B's wrong try, which both count.
  ASSERT_EQ(a.verify(2, kUserPin), 0x9000);
  ASSERT_EQ(b.verify(2, "wrongpin"), 0x63C9);
  EXPECT_EQ(verified_pin(a), 2);
  EXPECT_EQ(verified_pin(b), 0) << "B's session is its own";
  // Once B has blocked the PIN, it is no longer verified for A either.
  for (int left = 8; left >= 0; --left) ASSERT_EQ(b.verify(2, "wrongpin"), 0x63C0 + left);
  EXPECT_EQ(verified_pin(a), 0);
  EXPECT_EQ(a.verify(2, kUserPin), 0x6983);
}

// Three processes bump a counter byte in a file, each read-modify-write
// under a hold: every bump counts.
TEST_F(card_sharing, HoldersInSeveralProcessesLoseNoWrite) {
  constexpr int kProcesses = 3;
  constexpr int kBumps = 30;
  auto bump = [this] {
    auto t = open();
    host h(t);
    if (h.select_path(kContainerDir) != 0x9000) return 1;
    for (int i = 0; i < kBumps; ++i) {
      t->hold();
      const reply now = h.cmd(0x80, 0x44, 0x40, 0x00, name_io(0, "cmapfile"), 1);
      bytes write{0x00};
      append(write, name_io(0, "cmapfile"));
      write.push_back(static_cast<std::uint8_t>(now.data.at(0) + 1));
      const std::uint16_t sw = h.cmd(0x80, 0x45, 0x40, 0x00, write).sw;
      t->release();
      if (now.sw != 0x9000 || sw != 0x9000) return 2;
    }
    return 0;
  };
  pid_t children[kProcesses];
  for (pid_t& child : children) {
    child = fork();
    if (child == 0) _exit(bump());
  }
  for (pid_t child : children) {
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  host check(open());
  ASSERT_EQ(check.select_path(kContainerDir), 0x9000);
  EXPECT_EQ(check.cmd(0x80, 0x44, 0x40, 0x00, name_io(0, "cmapfile"), 1).data, bytes{kProcesses * kBumps});
}

// A hold given back while an exchange made under it still runs (a PC/SC
// transaction ended by another thread) lasts until that exchange is done:
// no other holder writes in between, and neither write is lost.
TEST_F(card_sharing, AHoldLastsUntilTheExchangesMadeUnderItEnd) {
  auto first = open();
  host a(first);
  ASSERT_EQ(a.select_path(kContainerDir), 0x9000);
  first->inject({.kind = fault_kind::delay, .delay = std::chrono::milliseconds(300), .ins = 0x45});
  first->hold();
  bytes mine{0x00};
  append(mine, name_io(0, "cmapfile"));
  append(mine, text_bytes("A"));
  std::thread exchange([&] {
    // As SCardTransmit sends it inside the transaction the main thread took.
    const bytes answer = first->transmit(encode(0x80, 0x45, 0x40, 0x00, mine, std::nullopt), true);
    EXPECT_EQ(answer, (bytes{0x90, 0x00}));
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  first->release();  // the transaction ends while the exchange waits

  host b(open());
  ASSERT_EQ(b.select_path(kContainerDir), 0x9000);
  bytes theirs{0x00};
  append(theirs, name_io(1, "cmapfile"));
  append(theirs, text_bytes("B"));
  ASSERT_EQ(b.cmd(0x80, 0x45, 0x40, 0x00, theirs).sw, 0x9000);
  exchange.join();

  host check(open());
  ASSERT_EQ(check.select_path(kContainerDir), 0x9000);
  EXPECT_EQ(check.cmd(0x80, 0x44, 0x40, 0x00, name_io(0, "cmapfile"), 2).data, text_bytes("AB"));
}

}  // namespace
}  // namespace vtsim::testing
