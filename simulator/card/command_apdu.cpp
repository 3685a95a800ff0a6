#include "simulator/card/command_apdu.h"

namespace vtsim {
namespace {

// An Le field of one byte (zero means 256) or two (zero means 65536).
std::size_t le_value(byte_view field) {
  const std::size_t v = field.size() == 1 ? field[0] : get_u16(field, 0);
  if (v != 0) return v;
  return field.size() == 1 ? 256 : 65536;
}

// Cases 3 and 4: `lc` data bytes after a header of `header` bytes, then
// nothing or an Le field of `le_size` bytes; any other length is malformed.
std::optional<command_apdu> with_body(command_apdu c, std::size_t header, std::size_t lc, std::size_t le_size) {
  const std::size_t n = c.raw.size();
  if (n != header + lc && n != header + lc + le_size) return std::nullopt;
  c.header_length = header;
  c.data = c.raw.subspan(header, lc);
  if (n != header + lc) c.le = le_value(c.raw.last(le_size));
  return c;
}

}  // namespace

std::optional<command_apdu> command_apdu::parse(byte_view raw) {
  if (raw.size() < 4) return std::nullopt;
  command_apdu c;
  c.cla = raw[0];
  c.ins = raw[1];
  c.p1 = raw[2];
  c.p2 = raw[3];
  c.raw = raw;
  const std::size_t n = raw.size();
  if (n == 4) return c;
  if (n == 5) {  // case 2 short
    c.le = le_value(raw.subspan(4));
    return c;
  }
  if (raw[4] != 0) return with_body(c, 5, raw[4], 1);  // short case 3 or 4
  c.extended = true;
  if (n == 7) {  // case 2 extended
    c.le = le_value(raw.subspan(5));
    return c;
  }
  if (n < 8) return std::nullopt;
  const std::size_t lc = get_u16(raw, 5);
  if (lc == 0) return std::nullopt;
  return with_body(c, 7, lc, 2);
}

}  // namespace vtsim
