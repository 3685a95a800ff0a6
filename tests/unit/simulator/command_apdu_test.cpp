// Splitting raw command bytes into header, data and Le, short and extended.
#include <gtest/gtest.h>

#include "simulator/card/command_apdu.h"

namespace {

using vtsim::bytes;
using vtsim::from_hex;

TEST(command_apdu, ParsesEveryCaseShortAndExtended) {
  struct expected {
    const char* hex;
    std::size_t data_length;
    std::optional<std::size_t> le;
    bool extended;
    std::size_t header;
  };
  // A zero byte after the header marks an extended length: FFFF means 65535 and 0000 means 65536,
  // just as a short Le of 00 means 256.
  const expected cases[] = {
      {"80350000", 0, std::nullopt, false, 4},
      {"0084000010", 0, 16, false, 4},
      {"00CA010100", 0, 256, false, 4},
      {"8045400005AABBCCDDEE", 5, std::nullopt, false, 5},
      {"00A40000023F0000", 2, 256, false, 5},
      {"0084010000FFFF", 0, 65535, true, 4},
      {"00840100000000", 0, 65536, true, 4},
      {"8002000000000201 02", 2, std::nullopt, true, 7},
      {"80440000000003AABBCC0400", 3, 1024, true, 7},
  };
  for (const auto& c : cases) {
    // One case contains a space; its expected two data bytes hold only if from_hex skips it.
    const bytes raw = from_hex(c.hex);
    const auto parsed = vtsim::command_apdu::parse(raw);
    ASSERT_TRUE(parsed) << c.hex;
    EXPECT_EQ(parsed->data.size(), c.data_length) << c.hex;
    EXPECT_EQ(parsed->le, c.le) << c.hex;
    EXPECT_EQ(parsed->extended, c.extended) << c.hex;
    EXPECT_EQ(parsed->header_length, c.header) << c.hex;
  }
}

TEST(command_apdu, RefusesLengthsThatDoNotAddUp) {
  // Each of these is shorter than a header, or carries more or fewer data bytes than Lc announces,
  // or breaks off an extended length.
  for (const char* hex : {"8035", "800500", "8045400005AABB", "8045400002AABBCCDD", "800200000001", "8002000000000301"}) {
    EXPECT_FALSE(vtsim::command_apdu::parse(from_hex(hex))) << hex;
  }
}

}  // namespace
