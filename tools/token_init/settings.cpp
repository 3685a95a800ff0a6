/*
 * Parses, writes, finds and loads token_init's "key = value" settings. parse_settings walks the
 * text line by line and accepts each of the three keys exactly once: PINs are checked with
 * pin_problem and kept as typed, and the password must parse as a password_hash. settings_text
 * writes a header and then the three keys, in the layout parse_settings reads back. load_settings
 * tries the places from settings_places in order and stops at the first file that exists, whether
 * or not it can be read or parsed, wiping the file's text once it has been parsed.
 */
#include "tools/token_init/settings.h"

#include <mbedtls/platform_util.h>

#include <fstream>

#include "tools/token_init/format_record.h"
#include "tools/token_init/os.h"
#include "tools/token_init/shipped_settings.h"

namespace vt::token_init {
namespace {

// Applies to the plain password before it is hashed, counted in bytes, so a UTF-8 password holds
// fewer characters.
constexpr std::size_t PASSWORD_MAX = 128;
// A settings file is a few hundred bytes; anything far larger is not one.
constexpr std::uintmax_t FILE_MAX = 64 * 1024;

constexpr char HEADER[] =
    "# token_init settings. Rewrite them with token_init_settings (see README.md).\n"
    "# password: the access password as pbkdf2-sha256$<iterations>$<salt>$<derived key>.\n"
    "# so_pin, user_pin: the PINs a formatted token gets. They are sent to the token,\n"
    "# so they are kept as they are: keep this file readable by its owner only.\n";

// Only spaces and tabs are trimmed; "  a b \t" gives "a b", and an all-blank string gives an empty
// view.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

}  // namespace

// Characters run from 0x21 to 0x7E, so a space fails; bytes of 0x80 and above fail whether char is
// signed (below 0x21) or unsigned (above 0x7E).
std::optional<std::string> pin_problem(std::string_view pin) {
  if (pin.size() < PIN_MIN || pin.size() > PIN_MAX)
    return "must be " + std::to_string(PIN_MIN) + " to " + std::to_string(PIN_MAX) + " characters long";
  for (char c : pin) {
    if (c < 0x21 || c > 0x7E) return "may hold only printable ASCII characters without blanks";
  }
  return std::nullopt;
}

// Spaces and non-ASCII bytes are allowed; C0 controls and DEL are not. The cast keeps bytes of
// 0x80 and above from being read as negative and rejected.
std::optional<std::string> password_problem(std::string_view password) {
  if (password.empty()) return "must not be empty";
  if (password.size() > PASSWORD_MAX) return "must be at most " + std::to_string(PASSWORD_MAX) + " bytes long";
  for (char c : password) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7F) return "must not hold control characters";
  }
  return std::nullopt;
}

// Stops at the first bad line and names it; lines count from 1, blank and comment lines included.
parsed_settings parse_settings(std::string_view text) {
  std::optional<password_hash> password;
  std::optional<secret_text> so_pin, user_pin;
  const auto fail = [](std::size_t line, const std::string& why) {
    return parsed_settings{std::nullopt, "line " + std::to_string(line) + ": " + why};
  };

  std::size_t number = 0;
  while (!text.empty()) {
    ++number;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline is still read, and a trailing newline adds no empty line
    // because the loop ends when the text runs out.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    line = trim(line);
    // A comment must take a whole line; a '#' after a value belongs to the value.
    if (line.empty() || line.front() == '#') continue;

    // Splits at the first '=', so a value may itself hold '=': "so_pin = a=b" gives the PIN "a=b".
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) return fail(number, "expected \"key = value\"");
    const std::string key(trim(line.substr(0, eq)));
    const std::string_view value = trim(line.substr(eq + 1));
    if (key == "password") {
      if (password) return fail(number, "password is given twice");
      password = password_hash::parse(value);
      if (!password) return fail(number, "password is not a valid pbkdf2-sha256 hash");
    } else if (key == "so_pin" || key == "user_pin") {
      // Both PIN keys share this branch; pin refers to whichever optional matches the key.
      auto& pin = key == "so_pin" ? so_pin : user_pin;
      if (pin) return fail(number, key + " is given twice");
      if (auto why = pin_problem(value)) return fail(number, key + " " + *why);
      pin.emplace(value);
    } else {
      return fail(number, "unknown key \"" + key + "\"");
    }
  }
  // Missing keys are checked only after the whole text parsed, in the order password, so_pin,
  // user_pin; only the first missing one is named, with no line number.
  for (const auto& [present, key] : {std::pair{password.has_value(), "password"},
                                     std::pair{so_pin.has_value(), "so_pin"},
                                     std::pair{user_pin.has_value(), "user_pin"}}) {
    if (!present) return {std::nullopt, std::string(key) + " is missing"};
  }
  return {tool_settings{*password, *so_pin, *user_pin}, {}};
}

// The PINs are written in plain text; the header tells the reader why the file must stay private.
std::string settings_text(const tool_settings& settings) {
  std::string out = HEADER;
  out += "password = " + settings.password.text() + "\n";
  out += "so_pin = ";
  out += settings.so_pin.view();
  out += "\nuser_pin = ";
  out += settings.user_pin.view();
  out += "\n";
  return out;
}

std::string_view shipped_settings_text() { return SHIPPED_SETTINGS; }

// The program's folder comes first; an empty program directory adds no place.
std::vector<std::filesystem::path> settings_places() {
  std::vector<std::filesystem::path> places;
  for (const auto& dir : {os::program_directory(), os::system_settings_directory()}) {
    if (!dir.empty()) places.push_back(dir / SETTINGS_FILE_NAME);
  }
  return places;
}

// A place whose existence cannot be checked is treated as absent and the search goes on.
loaded_settings load_settings(const std::vector<std::filesystem::path>& places) {
  for (const auto& file : places) {
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;
    const auto size = std::filesystem::file_size(file, ec);
    std::ifstream in(file, std::ios::binary);
    std::string text;
    // The read is attempted only when the size is known and at most FILE_MAX; the stream state is
    // checked again afterwards, so a short read also fails.
    if (!ec && in && size <= FILE_MAX) {
      text.resize(static_cast<std::size_t>(size));
      in.read(text.data(), static_cast<std::streamsize>(text.size()));
    }
    if (ec || !in || size > FILE_MAX) {
      mbedtls_platform_zeroize(text.data(), text.size());
      return {std::nullopt, file, "The settings file " + file.string() + " cannot be read."};
    }
    parsed_settings parsed = parse_settings(text);
    // The raw text held PINs, so it is wiped whether parsing succeeded or not.
    mbedtls_platform_zeroize(text.data(), text.size());
    if (!parsed.settings) {
      return {std::nullopt, file,
              "The settings file " + file.string() + " is not valid: " + parsed.error + "."};
    }
    return {std::move(parsed.settings), file, {}};
  }
  // With no file found, the error lists every place searched, one per line.
  std::string where;
  for (const auto& file : places) where += "\n" + file.string();
  return {std::nullopt, {}, "No settings file was found. token_init reads the first of:" + where};
}

}  // namespace vt::token_init
