// Helpers shared by the parts of a check.
#include <cstdio>

#include <mbedtls/x509_crt.h>

#include "tools/card_checker/checks.h"

namespace vt::checker {

std::string hex4(std::uint16_t value) {
  char text[8];
  // snprintf with "0x%04X" pads to four uppercase hex digits, so 10 prints as "0x000A", and the
  // longest result "0xFFFF" plus its terminator fits the eight bytes.
  std::snprintf(text, sizeof text, "0x%04X", static_cast<unsigned>(value));
  return text;
}

std::string quoted(std::string_view name) { return "\"" + printable(name) + "\""; }

std::string joined(const std::vector<std::string>& parts) {
  std::string out;
  // The separator is added only once out already holds text, so {"a", "b"} gives "a; b" and an
  // empty list gives an empty string.
  for (const std::string& p : parts) out += (out.empty() ? "" : "; ") + p;
  return out;
}

sized_read read_sized(check_context& c, std::string_view name, std::size_t expected, std::vector<std::uint8_t>& out,
                      bool pin_protected) {
  card_result r = CARD_OK;
  // An empty optional counts as missing whatever r holds, and is left to the caller to report; r
  // is checked only when a size came back.
  const std::optional<std::size_t> size = c.card.file_size(name, r);
  if (!size) return sized_read::missing;
  if (r != CARD_OK) {
    c.problem(quoted(name) + " could not be selected: " + describe(r));
    return sized_read::failed;
  }
  if (*size < expected) {
    c.problem(quoted(name) + " holds " + std::to_string(*size) + " bytes, fewer than the " + std::to_string(expected) +
              " of its layout");
    return sized_read::failed;
  }
  if (*size > expected)
    c.note(quoted(name) + " holds " + std::to_string(*size) + " bytes, more than the " + std::to_string(expected) +
           " of its layout; the rest is not used");
  // Only `expected` bytes are requested, so a longer file still passes, with its tail ignored as
  // the note above says.
  r = c.card.read(name, expected, out);
  // A security refusal becomes denied only for a file the caller marked PIN-protected while no PIN
  // is verified; otherwise it falls through to the read-failure problem.
  if (r == SW_SECURITY_NOT_SATISFIED && pin_protected && !c.private_readable) return sized_read::denied;
  if (r != CARD_OK) {
    c.problem(quoted(name) + " could not be read: " + describe(r));
    return sized_read::failed;
  }
  return sized_read::read;
}

bool parses_as_certificate(const std::vector<std::uint8_t>& der) {
  if (der.empty()) return false;
  mbedtls_x509_crt crt;
  mbedtls_x509_crt_init(&crt);
  const bool parsed = mbedtls_x509_crt_parse_der(&crt, der.data(), der.size()) == 0;
  // The structure is freed whether the parse succeeded or not.
  mbedtls_x509_crt_free(&crt);
  return parsed;
}

void check_unknown_files(check_context& c) {
  // Each id that no earlier part put into accounted gets a note, so this must run after the parts
  // that fill that set.
  for (const std::uint16_t fid : c.container_dir_ids)
    if (c.accounted.count(fid) == 0)
      c.note("file " + hex4(fid) + " in \"mscp\" is not one of this library's files");
}

}  // namespace vt::checker
