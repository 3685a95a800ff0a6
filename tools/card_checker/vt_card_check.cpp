// vt_card_check: checks the file layout of the tokens in the PC/SC readers
// and says in plain words what it finds. For people with a token that
// misbehaves as much as for tests.
//
//   vt_card_check [--reader NAME] [--pin]
//
// Exit status: 0 every token checked is consistent, 1 an inconsistency was
// found, 2 nothing could be checked (no reader, no card, bad arguments).
#include <array>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cardos/card_bytes.h"
#include "device/device_registry.h"
#include "platform/console.h"
#if defined(_WIN32)
#include "pkcs11/default_lock.h"
#include "platform/named_mutex.h"
#endif
#include "tools/card_checker/card_check.h"

namespace {

constexpr int EXIT_CONSISTENT = 0;
constexpr int EXIT_INCONSISTENT = 1;
constexpr int EXIT_NOT_CHECKED = 2;

void usage(std::ostream& out) {
  out << "usage: vt_card_check [--reader NAME] [--pin]\n"
         "Checks the files this library keeps on KorvexCryptoFIPS tokens: containers against their\n"
         "records and key files, data objects against their value files, secret-key records\n"
         "against their bitmap, certificates against their flags.\n"
         "  --reader NAME  check the token in this reader only (default: every reader whose name\n"
         "                 contains \"KorvexCryptoFIPS\" and that holds a card)\n"
         "  --pin          ask for the user PIN (typed without echo, or one line of standard input)\n"
         "                 and read the private data objects too; without it they are skipped\n"
         "The PIN is never taken from the command line. Exit status: 0 consistent, 1 inconsistent,\n"
         "2 nothing checked.\n";
}

struct options {
  std::optional<std::string> reader;
  bool ask_pin = false;
};

std::optional<options> parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--reader" && i + 1 < argc) {
      o.reader = argv[++i];
    } else if (arg == "--pin") {
      o.ask_pin = true;
    } else if (arg.starts_with("--pin=")) {
      std::cerr << "vt_card_check: the PIN is never taken from the command line; use --pin and type it\n";
      return std::nullopt;
    } else if (arg == "--help" || arg == "-h") {
      usage(std::cout);
      std::exit(EXIT_CONSISTENT);
    } else {
      usage(std::cerr);
      return std::nullopt;
    }
  }
  return o;
}

// The token readers to check, in the order PC/SC lists them.
std::vector<std::string> token_readers(const std::optional<std::string>& wanted) {
  vt::reader_table table{};
  const int n = vt::device_registry().list_readers(wanted ? std::string_view(*wanted) : vt::TOKEN_READER_FILTER, table);
  std::vector<std::string> names;
  for (int i = 0; i < n; ++i) {
    const std::string name(table[static_cast<std::size_t>(i)].data());
    if (!wanted || name == *wanted) names.push_back(name);
  }
  return names;
}

#if defined(_WIN32)
// The module's machine-wide lock on Windows, so that applications using the
// module do not send their commands in the middle of the check. A lock held
// too long by someone else is reported and the check goes on. On POSIX the
// module's lock is each process's own; there, as everywhere, the check's
// PC/SC transaction keeps other applications' commands out.
class module_lock {
 public:
  module_lock() : mutex_(vt::default_lock::name) {
    if (!mutex_.is_open()) return;
    const auto r = mutex_.wait(std::chrono::seconds(10));
    held_ = r == vt::platform::wait_result::acquired || r == vt::platform::wait_result::abandoned;
    if (!held_) std::cout << "note: another process holds the module's lock; checking without it\n";
  }
  ~module_lock() {
    if (held_) mutex_.release();
  }
  module_lock(const module_lock&) = delete;
  module_lock& operator=(const module_lock&) = delete;

 private:
  vt::platform::named_mutex mutex_;
  bool held_ = false;
};

#else
struct module_lock {};
#endif

}  // namespace

int main(int argc, char** argv) {
  const std::optional<options> o = parse(argc, argv);
  if (!o) return EXIT_NOT_CHECKED;

  std::array<char, 64> pin{};
  int pin_length = -1;
  if (o->ask_pin) {
    if (vt::platform::stdin_is_terminal()) std::cerr << "User PIN: " << std::flush;
    pin_length = vt::platform::read_secret_line(pin);
    if (pin_length < 0) {
      std::cerr << "vt_card_check: no user PIN could be read (at most " << pin.size() - 1 << " characters)\n";
      return EXIT_NOT_CHECKED;
    }
  }
  std::optional<std::string_view> user_pin;
  if (pin_length >= 0) user_pin = std::string_view(pin.data(), static_cast<std::size_t>(pin_length));

  int status = EXIT_NOT_CHECKED;
  {
    [[maybe_unused]] module_lock lock;
    const std::vector<std::string> readers = token_readers(o->reader);
    if (readers.empty())
      std::cout << (o->reader ? "There is no reader named \"" + *o->reader + "\".\n"
                              : std::string("No reader of a KorvexCryptoFIPS token was found.\n"));
    for (const std::string& reader : readers) {
      vt::device_winscard* device = vt::device_registry().find_or_add(reader);
      std::cout << "Token in reader \"" << reader << "\":\n";
      if (device == nullptr || device->connect() != SCARD_S_SUCCESS) {
        std::cout << "  no card can be reached in this reader\n";
        continue;
      }
      const vt::checker::report r = vt::checker::check_token(device, user_pin);
      vt::checker::print(r, std::cout);
      device->disconnect();
      if (!r.consistent())
        status = EXIT_INCONSISTENT;
      else if (status == EXIT_NOT_CHECKED)
        status = EXIT_CONSISTENT;
    }
  }
  vt::wipe(pin.data(), pin.size());
  return status;
}
