// What token_init and token_init_settings need of the operating system
// (posix/ and win32/ sides).
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "tools/token_init/secret_text.h"

namespace vt::token_init::os {

// The folder of the running program; empty when it cannot be told.
std::filesystem::path program_directory();

// The machine's folder for token_init's settings: /etc/vantoriaa on Linux,
// %ProgramData%\Vantoriaa on Windows.
std::filesystem::path system_settings_directory();

// Replaces `file` at once with one holding `content`, readable and writable
// by its owner only (on Windows also by the system account and the
// administrators). False, with `error` set, when it cannot.
bool write_private_file(const std::filesystem::path& file, std::string_view content, std::string& error);

// Whether standard input is a terminal (a console on Windows).
bool input_is_terminal();

// One line of standard input without its line end: typed without echo after
// `prompt` on a terminal. nullopt at the end of the input.
std::optional<secret_text> read_secret_line(const char* prompt);

}  // namespace vt::token_init::os
