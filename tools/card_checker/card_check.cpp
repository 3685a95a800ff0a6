// The order of a check: identity in "root", the user PIN, then the container
// directory's records and files, all inside one PC/SC transaction.
#include "tools/card_checker/card_check.h"

#include "cardos/pin_records.h"
#include "cardos/pin_sequences.h"
#include "cardos/zcosapi_pinmgr.h"
#include "device/device_base.h"
#include "tools/card_checker/checks.h"

namespace vt::checker {
namespace {

constexpr std::uint16_t LOGIN_STATE = 0x0108;  // byte 1 non-zero while some PIN is verified

// Makes the private files readable with the user PIN. True when nobody was
// logged in before: the check then clears the card's security state again
// afterwards (another application's login is left as it was).
bool log_in(check_context& c, std::string_view pin) {
  std::vector<std::uint8_t> state;
  const bool logged_in_before =
      c.card.data_item(LOGIN_STATE, state) == CARD_OK && state.size() >= 2 && state[1] != 0;
  std::uint32_t remaining = 0xFF;
  const card_result r = verify_pin(c.card.device(), PIN_USER, pin, remaining);
  // 0x64Cx: right, and verified, but the card wants it changed.
  if (r == CARD_OK || (r & 0xFFF0) == 0x64C0) {
    c.private_readable = true;
    c.ok(r == CARD_OK ? "the user PIN was accepted" : "the user PIN was accepted (the card asks for it to be changed)");
  } else if ((r & 0xFFF0) == 0x63C0) {
    c.private_skip_reason = "the user PIN was refused (" + std::to_string(remaining) + " tries left)";
  } else if (r == SW_AUTH_BLOCKED) {
    c.private_skip_reason = "the user PIN is blocked";
  } else {
    c.private_skip_reason = "the user PIN could not be verified: " + describe(r);
  }
  return !logged_in_before;
}

void check_container_dir(check_context& c) {
  if (const card_result r = c.card.select_container_dir(); r != CARD_OK) {
    c.problem("the container directory \"mscp\" (3F00 2000 4000) could not be selected: " + describe(r));
    return;
  }
  if (const card_result r = c.card.file_ids(c.container_dir_ids); r != CARD_OK) {
    c.problem("the files of \"mscp\" could not be listed: " + describe(r));
    return;
  }
  check_containers(c);
  check_data_objects(c);
  check_secret_keys(c);
  check_standalone_certificates(c);
  check_unknown_files(c);
}

}  // namespace

report check_token(device_base* device, std::optional<std::string_view> user_pin) {
  report out;
  card_view card(device);
  check_context c{card, out};
  // Other applications that take transactions cannot slip their commands
  // (and their file selections) in between ours.
  const bool in_transaction = device->begin_transaction() == SCARD_S_SUCCESS;
  if (!in_transaction) c.note("no PC/SC transaction could be opened: other applications may interleave commands");

  if (check_identity(c)) {
    const bool log_out_after = user_pin && log_in(c, *user_pin);
    check_container_dir(c);
    if (c.private_values_skipped > 0)
      out.add(severity::skipped, "the values of " + std::to_string(c.private_values_skipped) +
                                     " private data object(s) were not read: " + c.private_skip_reason);
    if (log_out_after) zcosapi_pinmgr(device).ClearSecureState();
  }
  if (in_transaction) device->end_transaction();
  return out;
}

}  // namespace vt::checker
