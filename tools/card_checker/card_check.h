// The card checker: reads a token's files through its reader and checks that
// the layout this library keeps on it hangs together. It checks consistency,
// not the command set: the container map ("cmapfile") against "contInfo" and
// the key files, the data-object index ("ObjFileIdx") against its value
// files, the secret-key file's ("keyObjects") bitmap against its records, and
// the certificate files against the flags that announce them.
//
// The card is only read. With the user PIN the private data-object values are
// read too; when nobody was logged in on the card before, the card's security
// state is cleared again afterwards.
#pragma once

#include <cstddef>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace vt {
class device_base;
}

namespace vt::checker {

enum class severity {
  ok,       // checked and found as it should be
  note,     // unusual but harmless (left-over files, unused bits)
  problem,  // an inconsistency: something the module relies on is missing or contradicts another record
  skipped,  // not checked, and why
};

struct finding {
  severity level = severity::ok;
  std::string text;
};

struct report {
  std::vector<finding> findings;

  void add(severity level, std::string text) { findings.push_back({level, std::move(text)}); }
  [[nodiscard]] std::size_t count(severity level) const;
  // No problem found.
  [[nodiscard]] bool consistent() const { return count(severity::problem) == 0; }
  // The findings of one severity, for tests.
  [[nodiscard]] std::vector<std::string> texts(severity level) const;
};

// Checks the token behind `device`, a registered and connected device. With
// `user_pin`, the values of private data objects are read as well.
report check_token(device_base* device, std::optional<std::string_view> user_pin);

// The report in plain words, one finding per line, and a closing summary.
void print(const report& r, std::ostream& out);

}  // namespace vt::checker
