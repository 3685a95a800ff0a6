// "root" and the minidriver files in it: "cardid", "cardcf", "cardapps".
#include <algorithm>
#include <array>

#include "pkcs11/storage/card_layout.h"
#include "pkcs11/storage/record_bytes.h"
#include "tools/card_checker/checks.h"

namespace vt::checker {
namespace {

// A data item the card keeps itself; the 16 bytes from offset TOKEN_RECORD_SERIAL are read as a
// serial number to compare with "cardid".
constexpr std::uint16_t TOKEN_RECORD = 0x0101;
constexpr std::size_t TOKEN_RECORD_SERIAL = 96;

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Turns a fixed-width field into text through zero_terminated and as_text; check_card_id tests the
// result for emptiness to catch an unset serial.
std::string text_of(std::span<const std::uint8_t> field) { return std::string(as_text(zero_terminated(field))); }

// A fixed file of "root" that must be there.
bool read_root_file(check_context& c, std::string_view name, std::size_t size, std::vector<std::uint8_t>& out) {
  // pin_protected is left false here, so denied cannot come back; it sits with failed, whose
  // message read_sized has already given, and only missing is reported here.
  switch (read_sized(c, name, size, out)) {
    case sized_read::read:
      return true;
    case sized_read::missing:
      c.problem(quoted(name) + " is missing from \"root\"");
      return false;
    case sized_read::denied:
    case sized_read::failed:
      return false;
  }
  // Reached only for a value outside the enum.
  return false;
}

void check_card_id(check_context& c) {
  std::vector<std::uint8_t> id;
  // The early return keeps the spans below from reading a vector that was never filled to
  // CARDID_SIZE.
  if (!read_root_file(c, layout::CARDID, layout::CARDID_SIZE, id)) return;
  const std::span<const std::uint8_t> bytes(id);
  const std::string serial = text_of(bytes.first(layout::CARDID_SERIAL_SIZE));
  const std::string tag = text_of(bytes.subspan(layout::CARDID_TAG_OFFSET, layout::CARDID_TAG_SIZE));
  c.ok("\"cardid\": serial number " + quoted(serial) + ", application tag " + quoted(tag));
  if (serial.empty()) c.problem("\"cardid\" holds no serial number: the token's serial number would be empty");
  if (tag != layout::APPLICATION_TAG)
    c.note("\"cardid\" carries the application tag " + quoted(tag) + ", not " + quoted(layout::APPLICATION_TAG));
  // subspan(16, 2) covers bytes 16 and 17, and subspan(30, 2) covers bytes 30 and 31; anything
  // non-zero there is only a note.
  if (!all_zero(bytes.subspan(16, 2)) || !all_zero(bytes.subspan(30, 2)))
    c.note("\"cardid\" has bytes set where its layout keeps zeros");

  std::vector<std::uint8_t> record;
  // A failed data_item call, or a record shorter than 112 bytes (96 + 16), skips the comparison
  // without any finding.
  if (c.card.data_item(TOKEN_RECORD, record) == CARD_OK && record.size() >= TOKEN_RECORD_SERIAL + 16) {
    const std::string card_serial = text_of(std::span(record).subspan(TOKEN_RECORD_SERIAL, 16));
    if (card_serial != serial)
      c.note("the card's own record gives the serial number " + quoted(card_serial) + ", \"cardid\" " +
             quoted(serial));
  }
}

void check_card_cache(check_context& c) {
  std::vector<std::uint8_t> cf;
  if (!read_root_file(c, layout::CARDCF, layout::CARDCF_SIZE, cf)) return;
  // A format writes zeros, the first container change version 1.
  if (cf[0] > 1) c.note("\"cardcf\" has version " + std::to_string(cf[0]) + ", not 0 or 1");
  if (!all_zero(std::span(cf).subspan(layout::CARDCF_USED)))
    c.note("\"cardcf\" has bytes set past its six used ones");
  // The PIN counter is byte 1, and the container and file counters are little-endian 16-bit words
  // at bytes 2 and 4, making up the six bytes counted as used above.
  c.ok("\"cardcf\": freshness counters PIN " + std::to_string(cf[1]) + ", containers " +
       std::to_string(load_le16(cf, 2)) + ", files " + std::to_string(load_le16(cf, 4)));
}

void check_card_apps(check_context& c) {
  std::vector<std::uint8_t> apps;
  if (!read_root_file(c, layout::CARDAPPS, layout::CARDAPPS_SIZE, apps)) return;
  constexpr std::array<std::uint8_t, layout::CARDAPPS_SIZE> expected{'m', 's', 'c', 'p'};
  // After a successful read apps has CARDAPPS_SIZE bytes; the array's unset tail is
  // value-initialised to zeros, so every byte past "mscp" must be zero to match.
  if (!std::equal(apps.begin(), apps.end(), expected.begin()))
    c.note("\"cardapps\" does not list exactly the application \"mscp\"");
  else
    c.ok("\"cardapps\" lists the application \"mscp\"");
}

}  // namespace

bool check_identity(check_context& c) {
  // The three file checks read from "root", so it is selected first; file-not-found gets its own
  // message because it means there is no layout at all.
  if (const card_result r = c.card.select_root(); r != CARD_OK) {
    if (r == SW_FILE_NOT_FOUND)
      c.problem("the token has no \"root\" directory (3F00 2000): it is blank or was not formatted by this library");
    else
      c.problem("the \"root\" directory could not be selected: " + describe(r));
    // Returning false tells the caller there is nothing to check; after a successful select the
    // three file checks each report on their own, so one bad file does not stop the others.
    return false;
  }
  check_card_id(c);
  check_card_cache(c);
  check_card_apps(c);
  return true;
}

}  // namespace vt::checker
