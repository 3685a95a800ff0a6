// The standalone certificates "cert00" to "cert09".
#include "pkcs11/storage/card_layout.h"
#include "pkcs11/storage/file_id_hash.h"
#include "tools/card_checker/checks.h"

namespace vt::checker {

void check_standalone_certificates(check_context& c) {
  std::size_t found = 0;
  // Each of the STANDALONE_CERT_FILES names is marked accounted whether or not it is present, so
  // check_unknown_files never names them.
  for (std::size_t n = 0; n < layout::STANDALONE_CERT_FILES; ++n) {
    const std::string name = layout::standalone_cert_name(n);
    c.accounted.insert(file_id_hash(name));
    // Presence comes from the "mscp" listing; absent numbers are skipped without a finding.
    if (!c.has_file(file_id_hash(name))) continue;
    ++found;
    std::vector<std::uint8_t> der;
    card_result r = CARD_OK;
    const std::size_t size = c.card.file_size(name, r).value_or(0);
    // The read runs only after the size lookup succeeds.
    if (r == CARD_OK) r = c.card.read(name, size, der);
    if (r != CARD_OK)
      c.problem("the standalone certificate " + quoted(name) + " could not be read: " + describe(r));
    else if (!parses_as_certificate(der))
      c.note("the standalone certificate " + quoted(name) + " (" + std::to_string(size) +
             " bytes) does not parse as X.509");
  }
  // found also counts files that could not be read.
  c.ok(std::to_string(found) + " standalone certificate file(s)");
}

}  // namespace vt::checker
