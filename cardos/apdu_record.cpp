/*
 * Keeps an APDU record's command data wiped whenever it is replaced or destroyed, and serialises a
 * record into ISO 7816-4 command bytes. encode_apdu first turns an automatic case into a short or
 * extended one by the lengths. It then checks the record against its case with record_valid and
 * computes the exact size with encoded_length before writing anything. Finally it writes the
 * header, then Lc with the data, then Le.
 */
#include "cardos/apdu_record.h"

#include "cardos/card_bytes.h"
#include "cardos/card_result.h"

namespace vt {

apdu_record::~apdu_record() { wipe_data(); }

void apdu_record::wipe_data() {
  wipe(data);
  data.clear();
}

void apdu_record::set_data(std::vector<std::uint8_t> bytes) {
  wipe_data();
  data = std::move(bytes);
  lc = static_cast<std::uint32_t>(data.size());
}

namespace {

bool is_extended(int c) { return c >= APDU_CASE_2_EXT && c <= APDU_CASE_4_EXT; }

bool record_valid(const apdu_record& r) {
  const int c = r.apdu_case;
  if (is_extended(c)) {
    // Extended Le may reach 65536, written as two zero bytes, while short Le stops at 256, written
    // as one zero byte.
    if (r.le > 65536 || r.lc > 65535) return false;
  } else if (c >= APDU_CASE_2 && c <= APDU_CASE_4) {
    if (r.le > 256 || r.lc > 255) return false;
  }
  const bool has_data = !r.data.empty();
  // The low nibble picks the base case, so 0x13 is checked as case 3; case 1 must also match
  // exactly, so 0x11 fails, as does any unknown nibble.
  switch (c & 0x0F) {
    case 1:
      return c == APDU_CASE_1 && !has_data && r.lc == 0 && r.le == 0;
    case 2:
      return !has_data && r.lc == 0;
    case 3:
      return has_data && r.lc != 0 && r.le == 0 && r.data.size() == r.lc;
    case 4:
      return has_data && r.lc != 0 && r.data.size() == r.lc;
    default:
      return false;
  }
}

std::size_t encoded_length(const apdu_record& r) {
  switch (r.apdu_case) {
    case APDU_CASE_1: return 4;
    case APDU_CASE_2: return 5;
    case APDU_CASE_3: return 5 + r.lc;
    case APDU_CASE_4: return 6 + r.lc;
    case APDU_CASE_2_EXT: return 7;
    case APDU_CASE_3_EXT: return 7 + r.lc;
    default: return 9 + r.lc;  // APDU_CASE_4_EXT
  }
}

}  // namespace

int encode_apdu(apdu_record& rec, std::span<std::uint8_t> out, std::size_t& length) {
  if (rec.apdu_case >= APDU_CASE_2_AUTO && rec.apdu_case <= APDU_CASE_4_AUTO) {
    // For example, case 0x24 with lc = 300 becomes 0x14, and with lc = 10 and le = 0 it stays
    // short case 4; an le of 256 makes it extended.
    const bool short_form = rec.lc < 256 && rec.le < 256;
    rec.apdu_case = (rec.apdu_case & 0x0F) | (short_form ? 0 : 0x10);
  }
  if (!record_valid(rec)) return APDU_BAD_RECORD;
  const std::size_t total = encoded_length(rec);
  // Both errors return before any byte is written, so out and length are left as they were.
  if (total > out.size()) return APDU_BUFFER_TOO_SMALL;

  std::size_t at = 0;
  auto put = [&](std::uint32_t v) { out[at++] = static_cast<std::uint8_t>(v); };
  put(rec.cla);
  put(rec.ins);
  put(rec.p1);
  put(rec.p2);
  const bool extended = is_extended(rec.apdu_case);
  const int base_case = rec.apdu_case & 0x0F;
  if (base_case >= 3) {
    // Extended Lc is three bytes, a zero and then the length big-endian: lc = 300 gives 00 01 2C.
    if (extended) {
      put(0);
      put(rec.lc >> 8);
    }
    put(rec.lc);
    for (auto b : rec.data) out[at++] = b;
  }
  if (base_case == 2 || base_case == 4) {
    // Extended case 2 carries the leading zero in place of Lc.
    if (extended && base_case == 2) put(0);
    // In extended case 4 the zero before Lc already marks the form, so Le is two bytes; le = 65536
    // writes 00 00 because each put keeps only the low byte.
    if (extended) put(rec.le >> 8);
    put(rec.le);
  }
  length = at;
  return 0;
}

}  // namespace vt
