#include "simulator/pcsc/environment_tokens.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>

#include "simulator/vtsim/control.h"
#include "simulator/vtsim/token.h"

namespace vtsim::pcsc {
namespace {

constexpr int default_tokens = 2;
constexpr int max_tokens = 16;  // pcsc-lite's reader limit

// The same names and serial numbers as the tokens behind the private pcscd
// (vtsim-pcscd): token A in "KorvexCryptoFIPS Token A 00 00", serial
// VTSIMA0000000001, kept in token-a.state.
struct token_names {
  std::string reader, serial, file;
};

token_names names(int index) {
  const char upper = static_cast<char>('A' + index);
  const char lower = static_cast<char>('a' + index);
  // 16 characters for the indexes used (0 to 15); room for any int besides.
  char serial[32];
  std::snprintf(serial, sizeof serial, "VTSIM%c%010d", upper, index + 1);
  return {std::string("KorvexCryptoFIPS Token ") + upper + " 00 00", serial, std::string("token-") + lower + ".state"};
}

int token_count() {
  const char* text = std::getenv("VTSIM_TOKENS");
  if (text == nullptr || *text == '\0') return default_tokens;
  char* end = nullptr;
  const long n = std::strtol(text, &end, 10);
  if (*end != '\0' || n < 1 || n > max_tokens) {
    std::fprintf(stderr, "vtsim: VTSIM_TOKENS=%s is not a number from 1 to %d; using %d\n", text, max_tokens,
                 default_tokens);
    return default_tokens;
  }
  return static_cast<int>(n);
}

void load() {
  const char* dir_text = std::getenv("VTSIM_TOKEN_DIR");
  if (dir_text == nullptr || *dir_text == '\0') return;
  const std::filesystem::path dir(dir_text);
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    std::fprintf(stderr, "vtsim: cannot create %s: %s\n", dir_text, ec.message().c_str());
    return;
  }
  const int count = token_count();
  for (int i = 0; i < count; ++i) {
    const token_names n = names(i);
    std::string error;
    auto card = token::open_or_create({.serial = n.serial, .state_file = dir / n.file}, &error);
    if (!card) {
      // The reader stays empty; the other tokens are still offered.
      std::fprintf(stderr, "vtsim: %s: %s\n", (dir / n.file).string().c_str(), error.c_str());
      add_reader(n.reader);
      continue;
    }
    add_reader(n.reader);
    insert_card(n.reader, std::move(card));
  }
}

}  // namespace

void load_environment_tokens() {
  static std::once_flag once;
  std::call_once(once, load);
}

}  // namespace vtsim::pcsc
