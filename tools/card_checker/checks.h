// The parts of a check, run in order by check_token over one card_view. Each
// adds its findings to the report and marks the files of the container
// directory it accounts for, so that files nothing accounts for can be named
// at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "tools/card_checker/card_check.h"
#include "tools/card_checker/card_view.h"

namespace vt::checker {

struct check_context {
  check_context(card_view& view, report& r) : card(view), out(r) {}

  card_view& card;
  report& out;
  bool private_readable = false;  // a PIN is verified: private files can be read
  std::string private_skip_reason = "no user PIN was given";  // why they cannot, otherwise
  std::size_t private_values_skipped = 0;
  std::vector<std::uint16_t> container_dir_ids;  // files of "mscp"
  std::set<std::uint16_t> accounted;             // files of "mscp" a part has explained

  [[nodiscard]] bool has_file(std::uint16_t fid) const {
    return std::find(container_dir_ids.begin(), container_dir_ids.end(), fid) != container_dir_ids.end();
  }
  void ok(std::string text) { out.add(severity::ok, std::move(text)); }
  void note(std::string text) { out.add(severity::note, std::move(text)); }
  void problem(std::string text) { out.add(severity::problem, std::move(text)); }
};

// "0x4100"
std::string hex4(std::uint16_t value);
// A file name or text from the card in quotes.
std::string quoted(std::string_view name);
// "a; b; c"
std::string joined(const std::vector<std::string>& parts);

// How a file of a fixed layout size turned out.
enum class sized_read { read, missing, denied, failed };

// Reads a file of the current directory that the layout gives `expected`
// bytes: missing files are left to the caller, and so is a refusal for want
// of a PIN (denied) of a file that may be `pin_protected`; a shorter file or
// another read failure is a problem; a longer one is a note and its first
// `expected` bytes are read.
sized_read read_sized(check_context& c, std::string_view name, std::size_t expected, std::vector<std::uint8_t>& out,
                      bool pin_protected = false);

// Whether `der` parses as an X.509 certificate.
bool parses_as_certificate(const std::vector<std::uint8_t>& der);

// "root": "cardid", "cardcf", "cardapps". False when there is no layout to
// check at all (no "root").
bool check_identity(check_context& c);
// "cmapfile", "contInfo", the key files and the container certificates.
void check_containers(check_context& c);
// "ObjFileIdx" and the value files.
void check_data_objects(check_context& c);
// "keyObjects".
void check_secret_keys(check_context& c);
// "cert00" to "cert09".
void check_standalone_certificates(check_context& c);
// Files of "mscp" that no part accounted for.
void check_unknown_files(check_context& c);

}  // namespace vt::checker
