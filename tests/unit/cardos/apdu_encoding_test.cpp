/*
 * Checks encode_apdu, which turns an apdu_record into command bytes, and zCOSProtocol_Base::build,
 * which relies on it. A table of records gives the header and length fields expected around the
 * data, and the case the record ends up with. Case codes 0x22, 0x23 and 0x24 pick short or
 * extended lengths from the sizes, while 1 to 4 and 0x12 to 0x14 keep their form. A second table
 * lists records that contradict their case and must be refused with APDU_BAD_RECORD; the last
 * tests cover an output buffer that is too small and a refused record that never reaches the
 * device.
 */
#include <gtest/gtest.h>

#include <array>

#include "cardos/apdu_record.h"
#include "cardos/card_result.h"
#include "cardos/zCOSProtocol_Base.h"
#include "fake_device.h"

namespace vt::test {
namespace {

bytes filled(std::size_t n, std::uint8_t v) { return bytes(n, v); }

// expected_head is the four-byte header plus any Lc or Le field before the data, and resolved_case
// is what rec.apdu_case must read afterwards, because encoding rewrites a size-chosen case to the
// form it used.
struct encode_case {
  const char* what;
  int apdu_case;
  bytes data;
  std::uint32_t le;
  bytes expected_head;  // encoded bytes without the data
  bytes expected_tail;  // bytes after the data
  int resolved_case;
};

class EncodeApdu : public ::testing::TestWithParam<encode_case> {};

TEST_P(EncodeApdu, WritesHeaderLengthsAndData) {
  const auto& c = GetParam();
  apdu_record rec("test", c.apdu_case, 0x80, 0x44, 0x40, 0x00);
  rec.set_data(c.data);
  rec.le = c.le;
  std::array<std::uint8_t, 4096> out{};
  std::size_t len = 0;
  ASSERT_EQ(encode_apdu(rec, out, len), 0);
  // len bounds the comparison, so the output must be exactly head, data and tail, and the unused
  // zeros in out are ignored.
  bytes expected = concat(concat(c.expected_head, c.data), c.expected_tail);
  EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len)), expected);
  EXPECT_EQ(rec.apdu_case, c.resolved_case);
}

// For 300 data bytes under 0x24, 300 is above 255, so the form is extended: Lc is 00 then 012C, Le
// 0 becomes the two bytes 0000, and the case becomes 0x14. With 2 data bytes the same code stays
// short, with Lc 02 and a one-byte Le 00.
INSTANTIATE_TEST_SUITE_P(
    Cases, EncodeApdu,
    ::testing::Values(
        encode_case{"case 1", 1, {}, 0, hex("80444000"), {}, 1},
        encode_case{"le 255 stays short", 0x22, {}, 255, hex("80444000 FF"), {}, 2},
        encode_case{"le 256 switches to extended", 0x22, {}, 256, hex("80444000 000100"), {}, 0x12},
        encode_case{"short case 4 with le 0 asks for 256", 0x24, hex("0102"), 0, hex("80444000 02"), hex("00"), 4},
        encode_case{"case 3 short", 0x23, filled(255, 0xAB), 0, hex("80444000 FF"), {}, 3},
        encode_case{"case 3 with 256 bytes is extended", 0x23, filled(256, 0xAB), 0, hex("80444000 000100"), {}, 0x13},
        encode_case{"300 data bytes, le 0", 0x24, filled(300, 0x5A), 0, hex("80444000 00012C"), hex("0000"), 0x14},
        encode_case{"extended le 65536", 0x12, {}, 65536, hex("80444000 000000"), {}, 0x12},
        encode_case{"extended case 4 le 1024", 0x14, hex("01"), 1024, hex("80444000 000001"), hex("0400"), 0x14}),
    [](const auto& param_info) {
      // Test names allow only letters, digits and underscores, so every other character of the
      // description becomes an underscore.
      std::string n = param_info.param.what;
      for (auto& ch : n)
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      return n;
    });

// lc_override lets a row claim a data length its data does not have; le is set as given even where
// the case allows none.
struct bad_case {
  const char* what;
  int apdu_case;
  bytes data;
  std::uint32_t lc_override;  // 0xFFFFFFFF: keep data length
  std::uint32_t le;
};

TEST(EncodeApduRefuses, RecordsThatBreakTheirCase) {
  const bad_case cases[] = {
      {"case 3 lc differs from data", 3, hex("010203"), 4, 0},
      {"case 3 without data", 3, {}, 0xFFFFFFFF, 0},
      {"case 3 with le", 3, hex("01"), 0xFFFFFFFF, 1},
      {"case 2 with data", 2, hex("01"), 0xFFFFFFFF, 0},
      {"case 1 with le", 1, {}, 0xFFFFFFFF, 1},
      {"case 4 lc differs from data", 0x14, hex("0102"), 1, 0},
      {"short case 4 le above 256", 4, hex("01"), 0xFFFFFFFF, 257},
      {"short case 3 lc above 255", 3, filled(256, 1), 0xFFFFFFFF, 0},
      {"extended le above 65536", 0x12, {}, 0xFFFFFFFF, 65537},
      {"unknown case", 5, {}, 0xFFFFFFFF, 0},
  };
  for (const auto& c : cases) {
    apdu_record rec("test", c.apdu_case, 0x80, 0x01, 0, 0);
    rec.set_data(c.data);
    // set_data has already set rec.lc to the data length, so this replaces it only for rows that
    // claim another length.
    if (c.lc_override != 0xFFFFFFFF) rec.lc = c.lc_override;
    rec.le = c.le;
    std::array<std::uint8_t, 4096> out{};
    std::size_t len = 0;
    EXPECT_EQ(encode_apdu(rec, out, len), APDU_BAD_RECORD) << c.what;
  }
}

// Case 3 with 10 bytes needs 4 header bytes, 1 Lc byte and 10 data bytes, 15 in all, one more than
// the 14-byte buffer.
TEST(EncodeApduRefuses, OutputTooSmall) {
  apdu_record rec("test", 0x23, 0x80, 0x01, 0, 0);
  rec.set_data(filled(10, 1));
  std::array<std::uint8_t, 14> out{};
  std::size_t len = 0;
  EXPECT_EQ(encode_apdu(rec, out, len), APDU_BUFFER_TOO_SMALL);
}

// Lc 4 against 5 data bytes is a record encode_apdu refuses; build then returns CARD_NO_RESPONSE,
// keeps no command and never calls the device.
TEST(ProtocolBuild, MismatchedRecordIsRefusedWithTwoBeforeSending) {
  fake_device dev;
  zCOSProtocol_Base p(dev, 0);
  apdu_record rec("test", 0x23, 0x80, 0x42, 0, 0);
  rec.set_data(hex("0102030405"));
  rec.lc = 4;
  EXPECT_EQ(p.build(rec), CARD_NO_RESPONSE);
  EXPECT_TRUE(p.command().empty());
  EXPECT_TRUE(dev.sent.empty());
}

}  // namespace
}  // namespace vt::test
