// The settings file: the shipped content, parsing and its errors, the
// search order, the password hash, and the command that rewrites the file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tools/token_init/settings.h"

namespace vt::token_init {
namespace {

namespace fs = std::filesystem;

// A well-formed hash text of four '$'-separated parts: scheme, iteration count, 32 hex digits of
// salt (16 bytes) and 64 of key (32 bytes).
constexpr char HASH[] =
    "pbkdf2-sha256$10000$000102030405060708090a0b0c0d0e0f$"
    "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";

std::string file_with(const std::string& password, const std::string& so_pin, const std::string& user_pin) {
  return "password = " + password + "\nso_pin = " + so_pin + "\nuser_pin = " + user_pin + "\n";
}

// Reads the file whole in binary mode, so the bytes, line ends included, can be compared exactly.
std::string read(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The temporary stream is flushed and closed at the end of the statement, before the next load
// reads the file.
void write(const fs::path& file, const std::string& text) { std::ofstream(file, std::ios::binary) << text; }

class SettingsFile : public ::testing::Test {
 protected:
  // Each test gets its own folder, named after the test, under gtest's temp directory. Removing it
  // first clears anything left from an earlier run.
  void SetUp() override {
    dir = fs::path(::testing::TempDir()) /
          (std::string("vt-token-init-") + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  fs::path dir;
};

// Parsing the shipped text and writing it back with settings_text gives the same bytes, so for the
// shipped file parse and write are exact inverses.
TEST(ShippedSettings, HoldTheDefaultsWithTheSlowSaltedHashAndAreWrittenBackUnchanged) {
  const parsed_settings shipped = parse_settings(shipped_settings_text());
  ASSERT_TRUE(shipped.settings) << shipped.error;
  const tool_settings& s = *shipped.settings;
  EXPECT_EQ(s.so_pin.view(), "qerbo584");
  EXPECT_EQ(s.user_pin.view(), "95173804");
  EXPECT_EQ(s.password.iterations, password_hash::DEFAULT_ITERATIONS);
  // The shipped hash was made by another PBKDF2 implementation: this is also
  // the cross-check of ours.
  EXPECT_TRUE(s.password.matches("Pelmarok-Z"));
  // The check is case sensitive: the lower-case variant fails.
  EXPECT_FALSE(s.password.matches("pelmarok-z"));
  EXPECT_EQ(settings_text(s), shipped_settings_text());
}

// Two hashes of the same password must differ in salt. parse of text() gives the same text back
// and still matches the password.
TEST(PasswordHash, MatchesOnlyTheWholePasswordAndSurvivesItsText) {
  const auto made = password_hash::make("Secret word", password_hash::MIN_ITERATIONS);
  ASSERT_TRUE(made);
  const auto again = password_hash::make("Secret word", password_hash::MIN_ITERATIONS);
  EXPECT_NE(made->salt, again->salt) << "every hash gets a fresh salt";
  const auto parsed = password_hash::parse(made->text());
  ASSERT_TRUE(parsed);
  EXPECT_EQ(parsed->text(), made->text());
  EXPECT_TRUE(parsed->matches("Secret word"));
  // Empty, another case, a dropped last letter, a trailing blank or a trailing newline all fail:
  // matching is on the exact bytes.
  for (const char* other : {"", "secret word", "Secret wor", "Secret word ", "Secret word\n"}) {
    EXPECT_FALSE(parsed->matches(other)) << '"' << other << '"';
  }
}

TEST(PasswordHash, RefusesMalformedText) {
  const std::string salt = "000102030405060708090a0b0c0d0e0f";
  const std::string key = "00112233445566778899aabbccddeeff00112233445566778899aabbccddeeff";
  ASSERT_TRUE(password_hash::parse("pbkdf2-sha256$10000$" + salt + "$" + key));
  // 9999 iterations is refused and 10000 accepted, so the lower bound is 10000. The salt must have
  // 32 hex digits (30 fails), the key 64 (66 fails), and there must be exactly four parts.
  for (const std::string& bad : {
           "pbkdf2-sha1$10000$" + salt + "$" + key,        // another scheme
           "pbkdf2-sha256$9999$" + salt + "$" + key,       // too few iterations
           "pbkdf2-sha256$10000001$" + salt + "$" + key,   // too many
           "pbkdf2-sha256$1e5$" + salt + "$" + key,        // not a number
           "pbkdf2-sha256$$" + salt + "$" + key,           // no number
           "pbkdf2-sha256$10000$" + salt.substr(2) + "$" + key,  // short salt
           "pbkdf2-sha256$10000$" + salt + "$" + key + "00",     // long key
           "pbkdf2-sha256$10000$" + salt + "$" + key.substr(0, 63) + "g",  // not hex
           "pbkdf2-sha256$10000$" + salt + "$" + key + "$",      // a fifth part
           "pbkdf2-sha256$10000$" + salt + key,                  // a part missing
       }) {
    EXPECT_FALSE(password_hash::parse(bad)) << bad;
  }
}

// Keys may come in any order. A line starting with '#' is a comment, but '#' inside a value is
// kept. Blanks and tabs around keys and values are trimmed, and the CR of CRLF is dropped.
TEST(ParseSettings, AcceptsCommentsBlankLinesSpacingAndWindowsLineEnds) {
  const parsed_settings p = parse_settings(
      "# comment\r\n\r\n  user_pin=95173804 \r\n\tpassword  =  " + std::string(HASH) + "\r\nso_pin = a#b$c%d&\r\n");
  ASSERT_TRUE(p.settings) << p.error;
  EXPECT_EQ(p.settings->so_pin.view(), "a#b$c%d&");
  EXPECT_EQ(p.settings->user_pin.view(), "95173804");
  EXPECT_EQ(p.settings->password.iterations, 10000u);
}

// Each bad file must give an error that starts with the listed text. No PIN value used in any case
// may appear in any error. Missing keys carry no line number; errors on a line name it, counting
// from 1. PINs of 7 or 17 characters fail, as do a space and non-ASCII bytes.
TEST(ParseSettings, NamesTheLineAndTheProblemButNeverThePin) {
  struct bad_file {
    std::string text;
    std::string error;
  };
  const bad_file cases[] = {
      {"", "password is missing"},
      {"password = " + std::string(HASH) + "\nuser_pin = 95173804\n", "so_pin is missing"},
      {"password = " + std::string(HASH) + "\nso_pin = qerbo584\n", "user_pin is missing"},
      {file_with(HASH, "qerbo584", "95173804") + "so_pin = qerbo585\n", "line 4: so_pin is given twice"},
      {file_with(HASH, "qerbo584", "95173804") + "label = x\n", "line 4: unknown key \"label\""},
      {"# settings\npassword\n", "line 2: expected \"key = value\""},
      {file_with("Pelmarok-Z", "qerbo584", "95173804"), "line 1: password is not a valid pbkdf2-sha256 hash"},
      {file_with(HASH, "secret7", "95173804"), "line 2: so_pin must be 8 to 16 characters long"},
      {file_with(HASH, "qerbo584", "12345678901234567"), "line 3: user_pin must be 8 to 16 characters long"},
      {file_with(HASH, "qerbo584", "9517 3804"), "line 3: user_pin may hold only printable ASCII characters"},
      {file_with(HASH, "qerbo58\xc3\xa4", "95173804"), "line 2: so_pin may hold only printable ASCII characters"},
  };
  for (const auto& c : cases) {
    const parsed_settings p = parse_settings(c.text);
    EXPECT_FALSE(p.settings) << c.text;
    EXPECT_EQ(p.error.rfind(c.error, 0), 0u) << "got: " << p.error;
    for (const char* pin : {"qerbo584", "qerbo585", "secret7", "9517 3804", "12345678901234567"}) {
      EXPECT_EQ(p.error.find(pin), std::string::npos) << p.error;
    }
  }
}

// The first path that holds a file is used. If that file is malformed it is reported and the next
// path is not tried. With no file at all, the error names every path searched.
TEST_F(SettingsFile, TheFirstPlaceWithAFileIsReadAndAMalformedOneIsNotPassedOver) {
  const fs::path first = dir / "program" / SETTINGS_FILE_NAME;
  const fs::path second = dir / "system" / SETTINGS_FILE_NAME;
  fs::create_directories(first.parent_path());
  fs::create_directories(second.parent_path());

  // Both folders exist but neither holds a file yet.
  loaded_settings none = load_settings({first, second});
  EXPECT_FALSE(none.settings);
  EXPECT_NE(none.error.find(first.string()), std::string::npos) << none.error;
  EXPECT_NE(none.error.find(second.string()), std::string::npos) << none.error;

  write(second, file_with(HASH, "secondSO", "secondUser"));
  loaded_settings from_second = load_settings({first, second});
  ASSERT_TRUE(from_second.settings) << from_second.error;
  EXPECT_EQ(from_second.file, second);
  EXPECT_EQ(from_second.settings->so_pin.view(), "secondSO");

  write(first, file_with(HASH, "first-SO", "firstUser"));
  EXPECT_EQ(load_settings({first, second}).settings->so_pin.view(), "first-SO");

  write(first, file_with(HASH, "short", "firstUser"));
  loaded_settings malformed = load_settings({first, second});
  EXPECT_FALSE(malformed.settings);
  EXPECT_EQ(malformed.file, first);
  EXPECT_NE(malformed.error.find(first.string() + " is not valid: line 2"), std::string::npos) << malformed.error;
}

// The settings command with `arguments`, its standard input fed from `input`.
int settings_command(const std::string& arguments, const std::string& input, std::string* output = nullptr) {
  // Standard error is merged into standard output. The secrets reach the command through the pipe
  // to its standard input, never through its command line.
  const std::string line = std::string(VT_SETTINGS_COMMAND) + " " + arguments + " 2>&1";
  FILE* p = ::popen(line.c_str(), "w");
  if (p == nullptr) return -1;
  std::fputs(input.c_str(), p);
  // pclose waits for the command to end and returns its wait status; anything other than a normal
  // exit is reported as -1.
  const int status = ::pclose(p);
  if (output != nullptr) output->clear();
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST_F(SettingsFile, TheSettingsCommandRewritesTheFileForItsOwnerOnly) {
  const fs::path file = dir / "etc" / SETTINGS_FILE_NAME;
  const std::string args = "--file '" + file.string() + "'";

  // No file yet: it starts from the shipped settings and creates the folder.
  ASSERT_EQ(settings_command(args + " --so-pin", "new-so-pin\n"), 0);
  // The file written is readable and writable by its owner alone; no group or other bits are set.
  EXPECT_EQ((fs::status(file).permissions() & fs::perms::all), fs::perms::owner_read | fs::perms::owner_write);
  loaded_settings s = load_settings({file});
  ASSERT_TRUE(s.settings) << s.error;
  EXPECT_EQ(s.settings->so_pin.view(), "new-so-pin");
  EXPECT_EQ(s.settings->user_pin.view(), "95173804");
  EXPECT_TRUE(s.settings->password.matches("Pelmarok-Z"));

  // Secrets come in the order password, SO PIN, user PIN; the others stay.
  ASSERT_EQ(settings_command(args + " --user-pin --password", "Operator pass 2\nuser-pin-2\n"), 0);
  s = load_settings({file});
  ASSERT_TRUE(s.settings) << s.error;
  EXPECT_EQ(s.settings->so_pin.view(), "new-so-pin");
  EXPECT_EQ(s.settings->user_pin.view(), "user-pin-2");
  EXPECT_TRUE(s.settings->password.matches("Operator pass 2"));
  EXPECT_FALSE(s.settings->password.matches("Pelmarok-Z"));
  // A password set through the command gets the default iteration count, not the minimum the tests
  // use.
  EXPECT_EQ(s.settings->password.iterations, password_hash::DEFAULT_ITERATIONS);
  EXPECT_EQ(read(file).find("Operator pass 2"), std::string::npos) << "the password is kept only as its hash";

  // A refused value, or missing input, changes nothing.
  const std::string before = read(file);
  // Exit 1 with nothing written: a 5-character PIN, two flags with only one input line, and an
  // empty password.
  EXPECT_EQ(settings_command(args + " --so-pin", "short\n"), 1);
  EXPECT_EQ(settings_command(args + " --so-pin --user-pin", "long-enough-pin\n"), 1);
  EXPECT_EQ(settings_command(args + " --password", "\n"), 1);
  EXPECT_EQ(read(file), before);

  // --defaults puts the shipped settings back.
  ASSERT_EQ(settings_command(args + " --defaults", ""), 0);
  EXPECT_EQ(read(file), shipped_settings_text());
}

TEST_F(SettingsFile, TheSettingsCommandTakesNoSecretFromItsArgumentsAndKeepsAMalformedFile) {
  // Exit 2 when a PIN is given as an argument or no argument is given.
  EXPECT_EQ(settings_command("--so-pin qerbo584", ""), 2);
  EXPECT_EQ(settings_command("", ""), 2);
  const fs::path file = dir / SETTINGS_FILE_NAME;
  write(file, "so_pin = qerbo584\n");
  // Exit 1 when the existing file has no password or user_pin; the file is left byte for byte as
  // it was.
  EXPECT_EQ(settings_command("--file '" + file.string() + "' --user-pin", "12345678\n"), 1);
  EXPECT_EQ(read(file), "so_pin = qerbo584\n");
}

}  // namespace
}  // namespace vt::token_init
