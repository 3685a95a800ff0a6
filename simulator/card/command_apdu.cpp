#include "simulator/card/command_apdu.h"

namespace vtsim {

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
    c.le = raw[4] == 0 ? 256 : raw[4];
    return c;
  }
  if (raw[4] != 0) {  // short case 3 or 4
    const std::size_t lc = raw[4];
    c.header_length = 5;
    if (n == 5 + lc) {
      c.data = raw.subspan(5, lc);
      return c;
    }
    if (n == 6 + lc) {
      c.data = raw.subspan(5, lc);
      c.le = raw[n - 1] == 0 ? 256 : raw[n - 1];
      return c;
    }
    return std::nullopt;
  }
  c.extended = true;
  if (n == 7) {  // case 2 extended
    const std::size_t le = get_u16(raw, 5);
    c.le = le == 0 ? 65536 : le;
    return c;
  }
  if (n < 8) return std::nullopt;
  const std::size_t lc = get_u16(raw, 5);
  if (lc == 0) return std::nullopt;
  c.header_length = 7;
  if (n == 7 + lc) {
    c.data = raw.subspan(7, lc);
    return c;
  }
  if (n == 9 + lc) {
    c.data = raw.subspan(7, lc);
    const std::size_t le = get_u16(raw, n - 2);
    c.le = le == 0 ? 65536 : le;
    return c;
  }
  return std::nullopt;
}

}  // namespace vtsim
