// Several applications on one token directory (VTSIM_TOKEN_DIR), as
// programs share one card: two and three processes, each with the
// simulator-linked module, write, delete, sign and mistype the SO PIN at
// the same time. No write is lost (every process's objects are there), the
// PIN counter counts every wrong try, a key deleted by one process no longer
// signs in another, every process sees the same afterwards, and the card
// checker finds the layout sound.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "device/device_registry.h"
#include "simulator/vtsim/control.h"
#include "simulator/vtsim/token.h"
#include "tests/programs/worker_pins.h"
#include "tests/support/worker_process.h"
#include "tools/card_checker/card_check.h"

namespace vt::test {
namespace {

namespace fs = std::filesystem;

constexpr int ROUNDS = 3;
constexpr char PIN_INCORRECT[] = "rv 0xa0";
constexpr char READER[] = "KorvexCryptoFIPS Token A 00 00";

// "so N user M" as two numbers.
std::pair<int, int> tries(const std::string& answer) {
  std::istringstream in(answer);
  std::string so, user;
  int s = -1, u = -1;
  in >> so >> s >> user >> u;
  return {s, u};
}

class SharedTokenDirTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vt_shared_" + std::to_string(getpid()) + "_" + std::to_string(GetParam()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path dir_;
};

TEST_P(SharedTokenDirTest, EveryProcessKeepsEveryObjectAndCounter) {
  const int n = GetParam();
  {
    worker_process first(VT_SIM_MODULE, token_dir_environment(dir_));
    ASSERT_EQ(first.ask("init"), "ok");
    ASSERT_EQ(first.ask("format Shared"), "ok");
  }
  std::vector<std::unique_ptr<worker_process>> workers;
  for (int i = 0; i < n; ++i) {
    workers.push_back(std::make_unique<worker_process>(VT_SIM_MODULE, token_dir_environment(dir_)));
    for (const char* step : {"init", "open", "login"}) ASSERT_EQ(workers.back()->ask(step), "ok") << step;
  }
  const auto [so_before, user_before] = tries(workers[0]->ask("tries"));
  ASSERT_GT(so_before, n * ROUNDS) << "the SO PIN must survive the wrong tries";

  // Each round's commands go to every process before any answer is read:
  // the processes work at the token at the same time.
  auto round = [&](const std::function<std::vector<std::string>(int)>& commands) {
    std::vector<std::vector<std::string>> sent(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i) {
      sent[i] = commands(i);
      for (const std::string& c : sent[i]) workers[i]->send(c);
    }
    std::vector<std::vector<std::string>> answers(static_cast<std::size_t>(n));
    for (int i = 0; i < n; ++i)
      for (std::size_t k = 0; k < sent[i].size(); ++k) answers[i].push_back(workers[i]->answer());
    return std::make_pair(sent, answers);
  };
  auto expect = [](const auto& exchange, const std::function<std::string(const std::string&)>& wanted) {
    const auto& [sent, answers] = exchange;
    for (std::size_t i = 0; i < sent.size(); ++i)
      for (std::size_t k = 0; k < sent[i].size(); ++k)
        EXPECT_EQ(answers[i][k], wanted(sent[i][k])) << "process " << i << ": " << sent[i][k];
  };
  const auto ok = [](const std::string& command) { return command == "wrong-so" ? PIN_INCORRECT : "ok"; };

  expect(round([](int i) { return std::vector<std::string>{"keypair k" + std::to_string(i)}; }), ok);
  for (int r = 0; r < ROUNDS; ++r) {
    expect(round([r](int i) {
             const std::string me = std::to_string(i);
             std::vector<std::string> c{"create d" + me + "-" + std::to_string(r), "logout", "wrong-so", "login"};
             if (r > 0) c.push_back("destroy d" + me + "-" + std::to_string(r - 1));
             c.push_back("sign k" + me);
             return c;
           }),
           ok);
  }

  // A key deleted by one process no longer signs in another that still
  // lists it.
  ASSERT_EQ(workers[0]->ask("reload"), "ok");
  ASSERT_EQ(workers[0]->ask("destroy k1"), "ok");
  EXPECT_NE(workers[1]->ask("sign k1"), "ok");

  // Afterwards every process sees the same objects and counters.
  std::string expected = "objects";
  std::set<std::string> labels;
  for (int i = 0; i < n; ++i) {
    labels.insert("d" + std::to_string(i) + "-" + std::to_string(ROUNDS - 1));
    if (i != 1) labels.insert("k" + std::to_string(i));
  }
  for (const std::string& l : labels) expected += " " + l + (l[0] == 'k' ? " " + l : "");
  const std::string counters =
      "so " + std::to_string(so_before - n * ROUNDS) + " user " + std::to_string(user_before);
  for (int i = 0; i < n; ++i) {
    SCOPED_TRACE("process " + std::to_string(i));
    ASSERT_EQ(workers[i]->ask("reload"), "ok");
    EXPECT_EQ(workers[i]->ask("list"), expected);
    EXPECT_EQ(workers[i]->ask("tries"), counters);
  }
  for (auto& w : workers) EXPECT_EQ(w->end(), 0);

  // The layout the processes left between them hangs together.
  vtsim::reset_all();
  ASSERT_TRUE(vtsim::add_reader(READER));
  std::string why;
  auto card = vtsim::token::open(dir_ / "token-a.state", &why);
  ASSERT_TRUE(card) << why;
  ASSERT_TRUE(vtsim::insert_card(READER, card));
  device_winscard* dev = device_registry().find_or_add(READER);
  ASSERT_EQ(dev->connect(), SCARD_S_SUCCESS);
  const checker::report report = checker::check_token(dev, WORKER_USER_PIN);
  dev->disconnect();
  unregister_device(dev);
  vtsim::reset_all();
  EXPECT_TRUE(report.consistent()) << ::testing::PrintToString(report.texts(checker::severity::problem));
}

INSTANTIATE_TEST_SUITE_P(Processes, SharedTokenDirTest, ::testing::Values(2, 3),
                         [](const ::testing::TestParamInfo<int>& p) { return p.param == 2 ? "Two" : "Three"; });

}  // namespace
}  // namespace vt::test
