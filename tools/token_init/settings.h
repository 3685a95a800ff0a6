// token_init's settings: the access password (as a salted hash) and the two
// PINs a formatted token gets, kept in a small "key = value" text file.
//
// The file is token_init.conf, read from the first of these places that has
// one: the program's own folder, then the system's settings folder
// (/etc/vantoriaa on Linux, %ProgramData%\Vantoriaa on Windows). A file that
// is found but cannot be read or parsed is an error, not a reason to look
// further.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/token_init/password_hash.h"
#include "tools/token_init/secret_text.h"

namespace vt::token_init {

inline constexpr char SETTINGS_FILE_NAME[] = "token_init.conf";

struct tool_settings {
  password_hash password;
  secret_text so_pin;
  secret_text user_pin;
};

// Why a value cannot be a setting, or nullopt when it can.
std::optional<std::string> pin_problem(std::string_view pin);
std::optional<std::string> password_problem(std::string_view password);

struct parsed_settings {
  std::optional<tool_settings> settings;
  std::string error;  // when there are none: what is wrong, with the line number
};
parsed_settings parse_settings(std::string_view text);

// The file's content for `settings`.
std::string settings_text(const tool_settings& settings);

// The shipped settings: the content of the token_init.conf that comes with
// the program.
std::string_view shipped_settings_text();

// The places searched, in order.
std::vector<std::filesystem::path> settings_places();

struct loaded_settings {
  std::optional<tool_settings> settings;
  std::filesystem::path file;  // the file read, when one was found
  std::string error;           // for the operator, when there are no settings
};
loaded_settings load_settings(const std::vector<std::filesystem::path>& places);

}  // namespace vt::token_init
