// The Initialize logic against a fake KeyWarden and a fake window: what is
// called in which order, which message is shown, and the record's bytes.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "tools/token_init/format_record.h"
#include "tools/token_init/initializer.h"

namespace vt::token_init {
namespace {

// The right password for the test hash; several cases type near variants of it to show that only
// this exact text passes.
constexpr char PASSWORD[] = "Pelmarok-Z";

// What the logic did, in order, as both fakes saw it.
using event_log = std::vector<std::string>;

// Writes every keywarden call into the log it shares with the view, so one sequence shows the
// calls, busy changes and messages in their real order. The public tokens, statuses and record are
// set or read by each test around initialize.
class fake_keywarden final : public keywarden_calls {
 public:
  explicit fake_keywarden(event_log& log) : log_(log) {}

  kw_status init_pkcs11(const char* library) override {
    log_.push_back(std::string("init ") + library);
    return KW_OK;
  }
  // Checks the call's precondition: a zeroed table, with the capacity in *count. Any non-zero
  // entry adds a suffix to the log line, so cases expecting plain "find 32" fail. It then reports
  // the preset tokens; tokens {7, 3, 9} fill handles 0 to 2 and set *count to 3.
  kw_status token_find(kw_token_handle* handles, std::uint32_t* count) override {
    // The table comes zeroed, with its capacity in the count.
    bool zeroed = true;
    for (std::uint32_t i = 0; i < token_initializer::TABLE_SIZE; ++i) zeroed = zeroed && handles[i] == 0;
    log_.push_back("find " + std::to_string(*count) + (zeroed ? "" : " (table not zeroed)"));
    for (std::size_t i = 0; i < tokens.size(); ++i) handles[i] = tokens[i];
    *count = static_cast<std::uint32_t>(tokens.size());
    return find_status;
  }
  kw_status token_connect(std::uint32_t index) override {
    log_.push_back("connect " + std::to_string(index));
    return KW_ERR_INTERNAL;  // ignored by the tool
  }
  // Copies the parameter struct byte for byte into record, so a test can compare the exact layout
  // the logic built.
  kw_status token_format(kw_token_handle handle, const kw_format_params* params) override {
    log_.push_back("format " + std::to_string(handle));
    std::memcpy(record.data(), params, sizeof *params);
    return format_status;
  }
  kw_status uninit_pkcs11() override {
    log_.push_back("uninit");
    return KW_OK;
  }

  std::vector<kw_token_handle> tokens;
  kw_status find_status = KW_OK;
  kw_status format_status = KW_OK;
  // Stays all zero until a format call. The record test compares it with a 166-element array, and
  // std::array equality needs equal sizes, so that test only compiles while the struct is 166
  // bytes.
  std::array<std::uint8_t, sizeof(kw_format_params)> record{};

 private:
  event_log& log_;
};

// Logs into the same list as the fake keywarden, so "busy", "format", "not busy" and the closing
// message are checked as one interleaved sequence.
class fake_view final : public initializer_view {
 public:
  explicit fake_view(event_log& log) : log_(log) {}

  // Hands out the current typed text each time the logic asks, wrapped as secret text.
  secret_text password() const override { return secret_text(typed); }
  void show_message(const message& m) override {
    // Folds the icon into a word; any icon other than warning or error is logged as "info".
    const char* icon = m.icon == message_icon::warning ? "warning" : m.icon == message_icon::error ? "error" : "info";
    log_.push_back("message " + std::string(m.caption) + "/" + icon + ": " + std::string(m.text));
  }
  void set_busy(bool busy) override { log_.push_back(busy ? "busy" : "not busy"); }

  std::string typed;

 private:
  event_log& log_;
};

// A fixed 16-byte salt and PASSWORD make the hash. The two secret texts become the SO and user
// PINs, which the record test expects at offsets 96 and 128.
tool_settings test_settings() {
  // The fewest iterations the settings accept keep the tests quick.
  return {password_hash::make(PASSWORD, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16},
                              password_hash::MIN_ITERATIONS),
          secret_text("qerbo584"), secret_text("95173804")};
}

// Whole log lines as the fake view writes them: caption, icon word and text. Cases compare
// complete entries, so these must match character for character.
const std::string NO_DEVICE = "message Information/info: Not detected device";
const std::string WRONG_PASSWORD = "message Information/warning: Verify password failed";
const std::string FORMATTED = "message Information/info: Please replugin to take info effect. ";
const std::string FAILED = "message Information/info: Failed to initialization";

// One row of the table: the fake's tokens and statuses, the typed password, and the complete
// expected log.
struct initialize_case {
  const char* name;
  std::vector<kw_token_handle> tokens;
  kw_status find_status;
  const char* typed;
  kw_status format_status;
  event_log expected;
};

// Makes gtest print a failing case by its name instead of its raw bytes.
void PrintTo(const initialize_case& c, std::ostream* out) { *out << c.name; }

class Initialize : public ::testing::TestWithParam<initialize_case> {};

// Each case builds a fresh log and fresh fakes, so every expected log starts from empty.
TEST_P(Initialize, SearchesConnectsChecksThePasswordAndFormatsEntryZero) {
  const initialize_case& c = GetParam();
  event_log log;
  fake_keywarden keywarden(log);
  fake_view view(log);
  keywarden.tokens = c.tokens;
  keywarden.find_status = c.find_status;
  keywarden.format_status = c.format_status;
  view.typed = c.typed;
  token_initializer logic(keywarden, view, test_settings());

  logic.initialize();
  EXPECT_EQ(log, c.expected);
}

// No token, or a failed search, ends before the password is read. Any text that is not
// byte-for-byte the password ends right after the connects. Only the right one reaches busy,
// format and not busy. With {7, 3, 9}, indexes 0 to 2 are all connected but only entry zero,
// handle 7, is formatted.
INSTANTIATE_TEST_SUITE_P(
    Cases, Initialize,
    ::testing::Values(
        initialize_case{"NoTokenComesBeforeAWrongPassword", {}, KW_OK, "wrong", KW_OK, {"find 32", NO_DEVICE}},
        initialize_case{"AFailedSearchFindsNothing", {5}, KW_ERR_INTERNAL, PASSWORD, KW_OK, {"find 32", NO_DEVICE}},
        initialize_case{"AnEmptyPassword", {5}, KW_OK, "", KW_OK, {"find 32", "connect 0", WRONG_PASSWORD}},
        initialize_case{"ThePasswordInOtherLetterCase", {5}, KW_OK, "pelmarok-z", KW_OK,
                        {"find 32", "connect 0", WRONG_PASSWORD}},
        initialize_case{"APrefixOfThePassword", {5}, KW_OK, "Pelmarok", KW_OK, {"find 32", "connect 0", WRONG_PASSWORD}},
        initialize_case{"ThePasswordAndABlank", {5}, KW_OK, "Pelmarok-Z ", KW_OK,
                        {"find 32", "connect 0", WRONG_PASSWORD}},
        initialize_case{"TheRightPassword", {5}, KW_OK, PASSWORD, KW_OK,
                        {"find 32", "connect 0", "busy", "format 5", "not busy", FORMATTED}},
        initialize_case{"AFailedFormat", {5}, KW_OK, PASSWORD, 0x80000001u,
                        {"find 32", "connect 0", "busy", "format 5", "not busy", FAILED}},
        initialize_case{"SeveralTokensAreAllConnectedButOnlyEntryZeroFormatted", {7, 3, 9}, KW_OK, PASSWORD, KW_OK,
                        {"find 32", "connect 0", "connect 1", "connect 2", "busy", "format 7", "not busy", FORMATTED}}),
    [](const ::testing::TestParamInfo<initialize_case>& p) { return std::string(p.param.name); });

// Members are built in declaration order: log exists before the fakes keep references to it, and
// the fakes exist before logic takes them.
class InitializerTest : public ::testing::Test {
 protected:
  event_log log;
  fake_keywarden keywarden{log};
  fake_view view{log};
  token_initializer logic{keywarden, view, test_settings()};
};

// Three runs on one logic object: a wrong password, then a failing format, then success with a
// single token. Each run starts again with find and connect, so no earlier failure carries over.
// Handle 4 is formatted because it is entry zero of {4, 6}.
TEST_F(InitializerTest, EveryInitializeSearchesAndConnectsAgainAlsoAfterAFailure) {
  keywarden.tokens = {4, 6};
  view.typed = "wrong";
  logic.initialize();
  keywarden.format_status = KW_ERR_POLICY;
  view.typed = PASSWORD;
  logic.initialize();
  keywarden.format_status = KW_OK;
  keywarden.tokens = {6};
  logic.initialize();
  EXPECT_EQ(log, (event_log{"find 32", "connect 0", "connect 1", WRONG_PASSWORD,                            //
                            "find 32", "connect 0", "connect 1", "busy", "format 4", "not busy", FAILED,  //
                            "find 32", "connect 0", "busy", "format 6", "not busy", FORMATTED}));
}

// Only code 13, a carriage return, starts initialize and returns true. 'a' and '\n' return false
// and log nothing. With no tokens set, the run stops at NO_DEVICE.
TEST_F(InitializerTest, EnterInThePasswordBoxRunsInitializeAndOtherKeysAreTheBoxs) {
  EXPECT_FALSE(logic.password_key('a'));
  EXPECT_FALSE(logic.password_key('\n'));
  EXPECT_TRUE(log.empty());
  EXPECT_TRUE(logic.password_key(13));
  EXPECT_EQ(log, (event_log{"find 32", NO_DEVICE}));
}

// created passes MODULE_FILE to init_pkcs11, destroyed calls uninit_pkcs11, and nothing else
// reaches the fakes.
TEST_F(InitializerTest, TheWindowsCreationLoadsTheModuleAndItsDestructionUnloadsIt) {
  logic.created();
  logic.destroyed();
  EXPECT_EQ(log, (event_log{std::string("init ") + MODULE_FILE, "uninit"}));
}

// Expected record: fixed texts at 0, 32 and 64, the SO PIN at 96 and the user PIN at 128, each
// followed by zeros up to the next offset, then six policy bytes at 160.
TEST_F(InitializerTest, TheRecordHoldsTheFixedTextsThePinsOfTheSettingsAndThePolicy) {
  keywarden.tokens = {1};
  view.typed = PASSWORD;
  logic.initialize();

  std::array<std::uint8_t, 166> expected{};
  const auto put = [&](std::size_t offset, const char* text) { std::memcpy(&expected[offset], text, std::strlen(text)); };
  put(0, "Korvex Vantoria");
  put(32, "Talvern");
  put(64, "Talvern");
  put(96, "qerbo584");
  put(128, "95173804");
  const std::uint8_t policy[] = {10, 10, 8, 16, 8, 16};
  std::memcpy(&expected[160], policy, sizeof policy);
  EXPECT_EQ(keywarden.record, expected);
}

// Placement new into a local buffer lets the test read the bytes after the destructor has run;
// every byte must be zero afterwards.
TEST(FormatRecord, IsWipedWhenItGoes) {
  alignas(format_record) unsigned char storage[sizeof(format_record)];
  auto* record = new (storage) format_record("qerbo584", "95173804");
  record->~format_record();
  for (unsigned char b : storage) ASSERT_EQ(b, 0);
}

// Settings that are absent make settings_or_explain show exactly one message, with the error icon
// and a text that begins with the stored error, and return a value that tests false.
TEST(SettingsProblem, IsShownWithTheErrorIconAndGivesNoSettings) {
  event_log log;
  fake_view view(log);
  loaded_settings missing{std::nullopt, {}, "No settings file was found."};
  EXPECT_FALSE(settings_or_explain(missing, view));
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].rfind("message token_init settings/error: No settings file was found.", 0), 0u) << log[0];
}

}  // namespace
}  // namespace vt::token_init
