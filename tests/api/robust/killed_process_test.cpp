// A process killed (SIGKILL) while it writes: a child process creates and
// destroys data objects, secret keys and key pairs on a token kept in a
// state file, and is killed at a card command picked by a seeded random
// number (the simulator holds that command back, so the token's file is the
// state after exactly the commands before it). The next process loads the
// token: every object the child finished is there (data objects with their
// values), every one it destroyed is gone, and the card checker reports at
// most the object that was being written.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "device/device_registry.h"
#include "device/device_sc_manager.h"
#include "tests/api/slots/sim_fixture.h"
#include "tests/card/objstore/attribute_template.h"
#include "tests/support/object_search.h"
#include "tests/support/test_bytes.h"
#include "tools/card_checker/card_check.h"

namespace vt::test {
namespace {

namespace fs = std::filesystem;
using bytes = std::vector<std::uint8_t>;

constexpr unsigned SEED = 1717;
constexpr int KILLS = 16;
const bytes P256_PARAMS = hex("06082A8648CE3D030107");

std::string value_of(const std::string& label) { return label + ": " + std::string(60, 'x'); }

CK_SLOT_ID first_slot(CK_FUNCTION_LIST* f) {
  CK_SLOT_ID slot = 0;
  CK_ULONG n = 1;
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, &slot, &n), CKR_OK);
  return slot;
}

// The writes of the child: per round a data object, a secret key and a key
// pair, then the data object and the secret key of the round before go
// again. Each call is logged before ("begin") and after it succeeded ("made"
// or "gone"), so the parent knows what was finished and what was in flight.
void workload(CK_FUNCTION_LIST* f, std::ostream& log) {
  const CK_SLOT_ID slot = first_slot(f);
  CK_SESSION_HANDLE h = 0;
  if (f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h) != CKR_OK) return;
  if (f->C_Login(h, CKU_USER, utf8(USER_PIN), len(USER_PIN)) != CKR_OK) return;
  auto step = [&](const std::string& what, const std::string& label, auto&& call) {
    log << "begin " << label << std::endl;
    if (call() == CKR_OK) log << what << ' ' << label << std::endl;
  };
  CK_OBJECT_HANDLE last_data = CK_INVALID_HANDLE, last_secret = CK_INVALID_HANDLE;
  std::string last_data_label, last_secret_label;
  for (int round = 0; round < 3; ++round) {
    const std::string data = "data " + std::to_string(round);
    const std::string secret = "secret " + std::to_string(round);
    const std::string pair = "pair " + std::to_string(round);
    CK_OBJECT_HANDLE made_data = CK_INVALID_HANDLE, made_secret = CK_INVALID_HANDLE;
    step("made", data, [&] {
      tmpl t = tmpl()
                   .ulong(CKA_CLASS, CKO_DATA)
                   .flag(CKA_TOKEN, true)
                   .flag(CKA_PRIVATE, round % 2 == 0)
                   .text(CKA_LABEL, data)
                   .text(CKA_VALUE, value_of(data));
      return f->C_CreateObject(h, t.data(), t.size(), &made_data);
    });
    step("made", secret, [&] {
      tmpl t = tmpl()
                   .ulong(CKA_CLASS, CKO_SECRET_KEY)
                   .ulong(CKA_KEY_TYPE, CKK_AES)
                   .flag(CKA_TOKEN, true)
                   .text(CKA_LABEL, secret)
                   .bytes(CKA_VALUE, bytes(16, static_cast<std::uint8_t>(round)));
      return f->C_CreateObject(h, t.data(), t.size(), &made_secret);
    });
    step("made", pair, [&] {
      tmpl pub = tmpl().flag(CKA_TOKEN, true).bytes(CKA_EC_PARAMS, P256_PARAMS).text(CKA_LABEL, pair);
      tmpl priv = tmpl().flag(CKA_TOKEN, true).flag(CKA_SIGN, true).text(CKA_LABEL, pair);
      CK_MECHANISM m{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
      CK_OBJECT_HANDLE a = 0, b = 0;
      return f->C_GenerateKeyPair(h, &m, pub.data(), pub.size(), priv.data(), priv.size(), &a, &b);
    });
    if (last_data != CK_INVALID_HANDLE)
      step("gone", last_data_label, [&] { return f->C_DestroyObject(h, last_data); });
    if (last_secret != CK_INVALID_HANDLE)
      step("gone", last_secret_label, [&] { return f->C_DestroyObject(h, last_secret); });
    last_data = made_data;
    last_data_label = data;
    last_secret = made_secret;
    last_secret_label = secret;
  }
  log << "end" << std::endl;
}

class KilledProcessTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("vt_killed_" + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    f = module_environment::module->f;
    m = module_environment::module->m;
  }
  void TearDown() override {
    f->C_Finalize(nullptr);
    vtsim::reset_all();
    fs::remove_all(dir_);
  }

  // Token `file` in reader A, the module initialised without a slot watcher.
  std::shared_ptr<vtsim::token> start(const fs::path& file) {
    f->C_Finalize(nullptr);
    vtsim::reset_all();
    EXPECT_TRUE(vtsim::add_reader(READER_A));
    std::string why;
    auto card = fs::exists(file) ? vtsim::token::open(file, &why) : vtsim::token::create({.state_file = file}, &why);
    EXPECT_TRUE(card) << why;
    if (!card) return nullptr;
    EXPECT_TRUE(vtsim::insert_card(READER_A, card));
    EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
    EXPECT_EQ(m->M_CancelWaitForSlotEvent(0), CKR_OK);
    return card;
  }

  // A formatted token with the user PIN, kept in `file`.
  void prepare(const fs::path& file) {
    auto card = start(file);
    ASSERT_TRUE(card);
    const CK_SLOT_ID slot = first_slot(f);
    ASSERT_NO_FATAL_FAILURE(format_with_user_pin(f, slot, "Killed"));
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
  }

  // Runs the workload in a child on a copy of `base`, held back at card
  // command `k` after its start (0: never) and then killed. The log lines.
  std::vector<std::string> run_child(const fs::path& base, const fs::path& copy, std::uint64_t k) {
    fs::copy_file(base, copy, fs::copy_options::overwrite_existing);
    const fs::path log = copy.string() + ".log";
    fs::remove(log);
    f->C_Finalize(nullptr);
    vtsim::reset_all();
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t child = fork();
    if (child == 0) {
      close(ready[0]);
      auto card = start(copy);
      if (!card) _exit(2);
      const std::uint64_t at_start = card->exchanges();
      if (k > 0) {
        card->inject({.kind = vtsim::fault_kind::delay, .delay = std::chrono::hours(1), .skip = static_cast<unsigned>(k - 1), .count = 1});
        std::thread([card, k, at_start, fd = ready[1]] {
          while (card->exchanges() < at_start + k - 1) std::this_thread::sleep_for(std::chrono::milliseconds(1));
          const char one = 1;
          (void)!write(fd, &one, 1);
        }).detach();
      }
      std::ofstream out(log);
      workload(f, out);
      out.flush();
      _exit(0);
    }
    close(ready[1]);
    char one = 0;
    const bool held = read(ready[0], &one, 1) == 1;
    close(ready[0]);
    if (held) kill(child, SIGKILL);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(held ? WIFSIGNALED(status) : WIFEXITED(status) && WEXITSTATUS(status) == 0);
    std::vector<std::string> lines;
    std::ifstream in(log);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
  }

  fs::path dir_;
  CK_FUNCTION_LIST* f = nullptr;
  M_FUNCTION_LIST* m = nullptr;
};

TEST_F(KilledProcessTest, TheNextProcessFindsEverythingFinishedAndAtMostTheObjectInFlightIsDamaged) {
  const fs::path base = dir_ / "base.state";
  prepare(base);
  ASSERT_FALSE(HasFailure());

  // A clean run, for the number of card commands the workload sends (as
  // counted from the first command after the module started).
  std::uint64_t commands = 0;
  {
    const fs::path copy = dir_ / "clean.state";
    fs::copy_file(base, copy);
    auto card = start(copy);
    const std::uint64_t at_start = card->exchanges();
    std::ostringstream log;
    workload(f, log);
    ASSERT_NE(log.str().find("end"), std::string::npos) << log.str();
    commands = card->exchanges() - at_start;
  }

  std::mt19937 random(SEED);
  std::uniform_int_distribution<std::uint64_t> pick(1, commands);
  for (int kill_round = 0; kill_round < KILLS; ++kill_round) {
    const std::uint64_t k = pick(random);
    SCOPED_TRACE("seed " + std::to_string(SEED) + ", killed at command " + std::to_string(k) + " of " +
                 std::to_string(commands));
    const fs::path copy = dir_ / ("killed" + std::to_string(kill_round) + ".state");
    const std::vector<std::string> log = run_child(base, copy, k);

    // What the child finished, and the object it was writing.
    std::set<std::string> present, absent;
    std::string in_flight;
    for (const std::string& line : log) {
      if (line.starts_with("begin ")) in_flight = line.substr(6);
      if (line.starts_with("made ")) {
        present.insert(line.substr(5));
        in_flight.clear();
      }
      if (line.starts_with("gone ")) {
        present.erase(line.substr(5));
        absent.insert(line.substr(5));
        in_flight.clear();
      }
    }
    present.erase(in_flight);
    absent.erase(in_flight);

    auto card = start(copy);
    ASSERT_TRUE(card);
    const CK_SLOT_ID slot = first_slot(f);
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
    ASSERT_EQ(f->C_Login(h, CKU_USER, utf8(USER_PIN), len(USER_PIN)), CKR_OK);
    for (const std::string& label : present) {
      if (label.starts_with("data")) {
        const auto found = find_objects(f, h, CKO_DATA, label);
        ASSERT_EQ(found.size(), 1u) << label;
        EXPECT_EQ(text_attribute(f, h, found[0]), value_of(label));
      } else if (label.starts_with("secret")) {
        EXPECT_EQ(find_objects(f, h, CKO_SECRET_KEY, label).size(), 1u) << label;
      } else {
        EXPECT_EQ(find_objects(f, h, CKO_PRIVATE_KEY, label).size(), 1u) << label;
        EXPECT_EQ(find_objects(f, h, CKO_PUBLIC_KEY, label).size(), 1u) << label;
      }
    }
    for (const std::string& label : absent) {
      EXPECT_TRUE(find_objects(f, h, label.starts_with("data") ? CKO_DATA : CKO_SECRET_KEY, label).empty()) << label;
    }
    f->C_Finalize(nullptr);

    device_winscard* dev = device_registry().find_or_add(READER_A);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->connect(), SCARD_S_SUCCESS);
    const checker::report r = checker::check_token(dev, USER_PIN);
    dev->disconnect();
    unregister_device(dev);
    for (const std::string& problem : r.texts(checker::severity::problem)) {
      EXPECT_TRUE(!in_flight.empty() && problem.find('"' + in_flight + '"') != std::string::npos)
          << "in flight: \"" << in_flight << "\"; the checker found: " << problem;
    }
    if (HasFailure()) return;
  }
}

}  // namespace
}  // namespace vt::test
