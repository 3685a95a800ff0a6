// token_init_settings: rewrites token_init's settings file. New secrets are
// read from the terminal without echo (typed twice), or one line each from
// standard input when it is not a terminal; never from the command line.
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "tools/token_init/os.h"
#include "tools/token_init/settings.h"

namespace vt::token_init {
namespace {

constexpr char USAGE[] =
    "usage: token_init_settings [--file FILE] [--defaults] [--password] [--so-pin] [--user-pin]\n"
    "       token_init_settings [--file FILE] --where\n"
    "Rewrites the settings file of token_init. Each of --password, --so-pin and\n"
    "--user-pin reads one new value, in that order: typed twice without echo on a\n"
    "terminal, or one line each from standard input. Values never come from the\n"
    "command line.\n"
    "  --file FILE  the file to rewrite; by default the one token_init reads, else\n"
    "               token_init.conf in the system's settings folder\n"
    "  --defaults   start from the shipped settings instead of the file's\n"
    "  --where      print the file that would be rewritten, and stop\n";

// An empty file means the target is chosen by target_file.
struct options {
  std::filesystem::path file;
  bool defaults = false, password = false, so_pin = false, user_pin = false, where = false;
};

// Gives nullopt, and so the usage text with exit code 2, for an unknown argument, for --file with
// no value after it, or when no action flag is given: --file alone is not enough. A repeated
// --file keeps the last value.
std::optional<options> parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view a = argv[i];
    if (a == "--file" && i + 1 < argc) {
      o.file = argv[++i];
    } else if (a == "--defaults") {
      o.defaults = true;
    } else if (a == "--password") {
      o.password = true;
    } else if (a == "--so-pin") {
      o.so_pin = true;
    } else if (a == "--user-pin") {
      o.user_pin = true;
    } else if (a == "--where") {
      o.where = true;
    } else {
      return std::nullopt;
    }
  }
  if (!o.where && !o.defaults && !o.password && !o.so_pin && !o.user_pin) return std::nullopt;
  return o;
}

// Checks the places in the same order as load_settings, so the file rewritten is the one
// token_init reads; when none exists, the new file goes to the system folder, not the program's.
std::filesystem::path target_file() {
  const auto places = settings_places();
  for (const auto& file : places) {
    std::error_code ec;
    if (std::filesystem::exists(file, ec)) return file;
  }
  return os::system_settings_directory() / SETTINGS_FILE_NAME;
}

int fail(const std::string& why) {
  std::cerr << "token_init_settings: " << why << "\n";
  return 1;
}

// A new secret, checked by `problem`; typed twice on a terminal.
template <class Check>
std::optional<secret_text> ask(const std::string& what, Check problem, std::string& error) {
  // The prompt appears only on a terminal, since read_secret_line prints it only there.
  auto value = os::read_secret_line(("New " + what + ": ").c_str());
  if (!value) {
    error = "no " + what + " given";
    return std::nullopt;
  }
  // Checked before the repeat, so an invalid value is not typed twice.
  if (auto why = problem(value->view())) {
    error = "the " + what + " " + *why;
    return std::nullopt;
  }
  // Piped input gives one line per value with no confirmation, so lines are taken in the order
  // password, SO PIN, user PIN, whichever of them are asked for.
  if (os::input_is_terminal()) {
    auto again = os::read_secret_line(("Repeat the new " + what + ": ").c_str());
    if (!again || !(*again == *value)) {
      error = "the two entries of the " + what + " differ";
      return std::nullopt;
    }
  }
  return value;
}

int run(const options& o) {
  const std::filesystem::path file = o.file.empty() ? target_file() : o.file;
  if (o.where) {
    std::cout << file.string() << "\n";
    return 0;
  }

  std::error_code ec;
  parsed_settings base;
  // An existing file that cannot be read or parsed stops the run before anything is written;
  // --defaults is the way past it.
  if (o.defaults || !std::filesystem::exists(file, ec)) {
    base = parse_settings(shipped_settings_text());
  } else {
    loaded_settings loaded = load_settings({file});
    if (!loaded.settings) return fail(loaded.error + " (--defaults starts from the shipped settings)");
    base.settings = std::move(loaded.settings);
  }
  // base.error is only set when the shipped text was parsed, because a failed load has already
  // returned.
  if (!base.settings) return fail("the shipped settings are not valid: " + base.error);
  tool_settings settings = std::move(*base.settings);

  std::string error;
  if (o.password) {
    const auto password = ask("access password", password_problem, error);
    if (!password) return fail(error);
    // A fresh random salt and the default iteration count; if no salt can be had, the file is left
    // untouched.
    auto hash = password_hash::make(password->view());
    if (!hash) return fail("the system's random source failed; nothing was written");
    settings.password = *hash;
  }
  if (o.so_pin) {
    const auto pin = ask("SO PIN", pin_problem, error);
    if (!pin) return fail(error);
    settings.so_pin = *pin;
  }
  if (o.user_pin) {
    const auto pin = ask("user PIN", pin_problem, error);
    if (!pin) return fail(error);
    settings.user_pin = *pin;
  }

  // A failure to create the folder is not reported here; the write that follows fails and reports
  // it.
  if (file.has_parent_path()) std::filesystem::create_directories(file.parent_path(), ec);
  std::string content = settings_text(settings);
  const bool written = os::write_private_file(file, content, error);
  // The content holds the PINs in plain text and is wiped whether or not the write succeeded.
  mbedtls_platform_zeroize(content.data(), content.size());
  if (!written) return fail(error);
  std::cout << "token_init_settings: wrote " << file.string() << "\n";
  return 0;
}

}  // namespace
}  // namespace vt::token_init

// Exit codes: 2 for a usage error, 1 for any failure or escaped exception, 0 for success.
int main(int argc, char** argv) {
  const auto options = vt::token_init::parse(argc, argv);
  if (!options) {
    std::cerr << vt::token_init::USAGE;
    return 2;
  }
  try {
    return vt::token_init::run(*options);
  } catch (const std::exception& e) {
    std::cerr << "token_init_settings: " << e.what() << "\n";
    return 1;
  }
}
