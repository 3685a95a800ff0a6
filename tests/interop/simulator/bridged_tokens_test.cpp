// Two bridged tokens behind a private, real pcscd: pcsc-up, the readers as OpenSC lists
// them, an APDU round trip, the median round-trip time, and pcsc-down leaving nothing behind.
#include <gtest/gtest.h>
#include <signal.h>
#include <winscard.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/interop_support.h"

namespace vt::test::interop {
namespace {

const std::string kRun = std::string(VT_BUILD_DIR) + "/pcsc";

std::vector<pid_t> recorded_pids() {
  std::vector<pid_t> pids;
  for (const char* name : {"supervisor", "pcscd", "bridge-a", "bridge-b"}) {
    std::ifstream in(kRun + "/" + name + ".pid");
    pid_t pid = 0;
    if (in >> pid) pids.push_back(pid);
  }
  return pids;
}

// Still running: exists and is not a zombie waiting for a parent that has gone.
bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

TEST(bridged_tokens, AnswerThroughTheRealPcscd) {
  private_pcscd pcscd;
  const command_result up = pcscd.up();
  ASSERT_EQ(up.status, 0) << up.out;
  const std::vector<pid_t> pids = recorded_pids();
  ASSERT_EQ(pids.size(), 4u);

  const std::string listing = run("opensc-tool -l").out;
  EXPECT_NE(listing.find("Yes             KorvexCryptoFIPS Token A 00 00"), std::string::npos) << listing;
  EXPECT_NE(listing.find("Yes             KorvexCryptoFIPS Token B 00 00"), std::string::npos) << listing;

  const std::string challenge = run("opensc-tool -r 0 -s 00:84:00:00:10").out;
  // 16 random bytes and 90 00.
  EXPECT_TRUE(std::regex_search(challenge, std::regex("Received \\(SW1=0x90, SW2=0x00\\):\n([0-9A-F]{2} ){16}")))
      << challenge;

  // Round trips of GetHealthStatus through pcsc-lite, pcscd, vpcd and the bridge.
  SCARDCONTEXT ctx = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx), SCARD_S_SUCCESS);
  SCARDHANDLE card = 0;
  DWORD protocol = 0;
  ASSERT_EQ(SCardConnect(ctx, "KorvexCryptoFIPS Token B 00 00", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                         &card, &protocol),
            SCARD_S_SUCCESS);
  const unsigned char health[] = {0x80, 0x05, 0x00, 0x00, 0x08};
  std::vector<double> micros;
  for (int i = 0; i < 300; ++i) {
    unsigned char response[64];
    DWORD length = sizeof response;
    const auto start = std::chrono::steady_clock::now();
    const LONG rv = SCardTransmit(card, SCARD_PCI_T1, health, sizeof health, nullptr, response, &length);
    const auto end = std::chrono::steady_clock::now();
    ASSERT_EQ(rv, SCARD_S_SUCCESS);
    ASSERT_EQ(length, 10u);
    ASSERT_EQ(response[8], 0x90);
    micros.push_back(std::chrono::duration<double, std::micro>(end - start).count());
  }
  SCardDisconnect(card, SCARD_LEAVE_CARD);
  SCardReleaseContext(ctx);
  std::nth_element(micros.begin(), micros.begin() + micros.size() / 2, micros.end());
  const double median = micros[micros.size() / 2];
  std::printf("median APDU round trip through pcscd: %.1f us over %zu exchanges\n", median, micros.size());
  ::testing::Test::RecordProperty("median_round_trip_us", std::to_string(median));

  const command_result down = pcscd.down();
  EXPECT_EQ(down.status, 0) << down.out;
  for (pid_t pid : pids) EXPECT_FALSE(running(pid)) << "process " << pid << " still running";
  // No pcscd is left at all (this test holds the machine's pcscd lock).
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (comm >> name && name == "pcscd") {
      EXPECT_FALSE(running(std::stoi(entry.path().filename()))) << entry.path();
    }
  }
}

}  // namespace
}  // namespace vt::test::interop
