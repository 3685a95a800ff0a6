// File commands and the access rules behind them, on a formatted token.
#include <gtest/gtest.h>

#include "host.h"
#include "simulator/crypto/crc16_kermit.h"

namespace vtsim::testing {
namespace {

// Drives the simulated token with raw command APDUs after a fresh format, and checks the status
// words and replies of file selection, named reads and writes, creation, deletion and the memory
// query. The fixture formats the card, clears any login and selects the directory every test
// starts in. Its helpers wrap creation (INS 0x42), reads (0x44) and writes (0x45); reads and
// writes address a file by name plus offset rather than by the current selection. crc_of turns a
// name into a 16-bit file identifier with CRC-16/Kermit, so a test can create a file whose
// identifier follows from its name.
std::uint16_t crc_of(const std::string& name) { return crc16_kermit(std::string_view(name)); }

class card_files : public ::testing::Test {
 protected:
  // Each test starts logged out in the same directory, so an access failure before a test's own
  // verify cannot come from an earlier test's login.
  void SetUp() override {
    h.format(0);
    ASSERT_EQ(h.cmd(0x84, 0x35, 0x00, 0x00).sw, 0x9000);  // nobody logged in
    ASSERT_EQ(h.select_path({0x3F, 0x00, 0x20, 0x00, 0x40, 0x00}), 0x9000);
  }
  std::uint16_t create(std::uint8_t type, std::uint16_t fid, std::uint16_t size, const std::string& name,
                       std::uint8_t a1, std::uint8_t a2, std::uint8_t a3 = 0) {
    return h.cmd(0x80, 0x42, 0x00, 0x00, create_file_record(type, fid, size, name, a1, a2, a3)).sw;
  }
  reply read(const std::string& name, std::uint16_t offset, std::size_t length) {
    return h.cmd(0x80, 0x44, 0x40, 0x00, name_io(offset, name), length);
  }
  // The body is a mode byte, the name-and-offset block, then the data; modes 0 and 1 are accepted
  // below, and mode 2 answers 0x6A80.
  std::uint16_t write(const std::string& name, std::uint16_t offset, const bytes& data, std::uint8_t mode = 0) {
    bytes d{mode};
    append(d, name_io(offset, name));
    append(d, data);
    return h.cmd(0x80, 0x45, 0x40, 0x00, d).sw;
  }
  host h{token::create({.serial = "SIM0000000000001"})};
};

TEST_F(card_files, SelectionAnswersTheFileInformationRecords) {
  // Select by path from the master file (P1 0x08): a directory answers a 21-byte record with its
  // kind in byte 0, its name from byte 1 and four closing bytes.
  const reply dir = h.cmd(0x00, 0xA4, 0x08, 0x00, {0x3F, 0x00, 0x20, 0x00}, 0);
  ASSERT_EQ(dir.sw, 0x9000);
  ASSERT_EQ(dir.data.size(), 21u);
  EXPECT_EQ(dir.data[0], 0);
  EXPECT_EQ(std::string(dir.data.begin() + 1, dir.data.begin() + 5), "root");
  EXPECT_EQ(bytes(dir.data.begin() + 17, dir.data.end()), (bytes{0x20, 0x00, 0x11, 0x11}));

  const reply file = h.cmd(0x00, 0xA4, 0x04, 0x01, text_bytes("cardid"), 0);  // root is current now
  ASSERT_EQ(file.sw, 0x9000);
  // A data file's record is 27 bytes, six longer than a directory's.
  ASSERT_EQ(file.data.size(), 27u);
  EXPECT_EQ(bytes(file.data.begin() + 17, file.data.begin() + 24), (bytes{0x20, 0x01, 0xFF, 0x10, 0x00, 0x20, 0x00}));

  ASSERT_EQ(h.select_path({0x3F, 0x00, 0x20, 0x00, 0x40, 0x00}), 0x9000);
  ASSERT_EQ(h.verify(2, kUserPin), 0x9000);
  ASSERT_EQ(create(0x30, 0x4203, 0, "", 0x00, 0x11, 0x11), 0x9000);
  const reply key = h.cmd(0x00, 0xA4, 0x08, 0x00, {0x3F, 0x00, 0x20, 0x00, 0x40, 0x00, 0x42, 0x03}, 0);
  ASSERT_EQ(key.sw, 0x9000);
  EXPECT_EQ(key.data.size(), 36u);  // kind byte and 35 more for key files
  EXPECT_EQ(key.data[23], 0x30);

  EXPECT_EQ(h.select_path({0x3F, 0x00, 0x20, 0x00, 0x99, 0x99}), 0x6A82);
  // A path must start at 3F00; the same identifier that exists below it is not found when given
  // alone.
  EXPECT_EQ(h.select_path({0x20, 0x00}), 0x6A82);
  EXPECT_EQ(h.cmd(0x00, 0xA4, 0x00, 0x00, {0x3F, 0x00}, 0).data.size(), 21u);
}

TEST_F(card_files, ReadsAndWritesByNameAndOffset) {
  ASSERT_EQ(create(0, 0x1111, 2500, "big", 0xFF, 0xFF), 0x9000);
  // A reused identifier and a reused name are both refused with 0x6A89.
  EXPECT_EQ(create(0, 0x1111, 10, "other", 0xFF, 0xFF), 0x6A89);
  EXPECT_EQ(create(0, 0x1112, 10, "big", 0xFF, 0xFF), 0x6A89);
  bytes pattern(2500);
  for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = static_cast<std::uint8_t>(i * 7);
  // Chunks of at most 1024 bytes: offsets 0, 1024 and 2048, the last one carrying 2500 - 2048 =
  // 452 bytes.
  for (std::uint16_t at = 0; at < 2500; at += 1024) {
    const std::size_t n = std::min<std::size_t>(1024, 2500 - at);
    ASSERT_EQ(write("big", at, bytes(pattern.begin() + at, pattern.begin() + at + n), 1), 0x9000);
  }
  bytes back;
  for (std::uint16_t at = 0; at < 2500; at += 1024) {
    const reply r = read("big", at, 1024);
    ASSERT_EQ(r.sw, 0x9000);
    append(back, r.data);
  }
  EXPECT_EQ(back, pattern);  // the last read asked for 1024 and got 452
  // Reading at exactly the file's end gives no data, while one byte beyond it is a bad offset
  // (0x6B00).
  EXPECT_EQ(read("big", 2500, 16).data.size(), 0u);
  EXPECT_EQ(read("big", 2501, 16).sw, 0x6B00);
  EXPECT_EQ(read("nothere", 0, 16).sw, 0x6A82);
  // A write past the end grows the file; nothing shrinks it.
  ASSERT_EQ(write("big", 2500, bytes(10, 0xAB)), 0x9000);
  EXPECT_EQ(read("big", 2500, 64).data, bytes(10, 0xAB));
  // A 4-byte mode-1 write at the start leaves the 10 grown bytes in place, so the file stays 2510
  // bytes long.
  ASSERT_EQ(write("big", 0, bytes(4, 0), 1), 0x9000);
  EXPECT_EQ(read("big", 2500, 64).data.size(), 10u);
  EXPECT_EQ(write("big", 0, {1}, 2), 0x6A80);
}

TEST_F(card_files, AccessRulesFollowTheAccessBytes) {
  // Private data files: nothing without a PIN.
  ASSERT_EQ(create(0, crc_of("pri00"), 4, "pri00", 0x11, 0x11), 0x9000);
  EXPECT_EQ(read("pri00", 0, 4).sw, 0x6982);
  EXPECT_EQ(write("pri00", 0, {1, 2, 3, 4}), 0x6982);
  // Public metadata (read 0xFF, write 0x11) may be kept up to date by anyone.
  EXPECT_EQ(write("cmapfile", 0, bytes(86, 0)), 0x9000);
  ASSERT_EQ(h.verify(2, kUserPin), 0x9000);
  EXPECT_EQ(write("pri00", 0, {1, 2, 3, 4}), 0x9000);
  EXPECT_EQ(read("pri00", 0, 4).data, (bytes{1, 2, 3, 4}));
  // "cardid" needs the officer for writing, whoever else is logged in.
  ASSERT_EQ(h.select_path({0x3F, 0x00, 0x20, 0x00}), 0x9000);
  EXPECT_EQ(read("cardid", 0, 32).data.size(), 32u);
  EXPECT_EQ(write("cardid", 0, text_bytes("X")), 0x6982);
  EXPECT_EQ(h.cmd(0x80, 0x42, 0x00, 0x00, create_file_record(0, 0x2100, 8, "x", 0xFF, 0xFF)).sw, 0x9000);
  ASSERT_EQ(h.cmd(0x80, 0x35, 0x00, 0x00).sw, 0x9000);
  // After 0x35 clears the PIN, creating in the root is refused, though the same command succeeded
  // just above with the user PIN verified.
  EXPECT_EQ(h.cmd(0x80, 0x42, 0x00, 0x00, create_file_record(0, 0x2101, 8, "y", 0xFF, 0xFF)).sw, 0x6982);
  EXPECT_EQ(h.cmd(0x80, 0x43, 0x02, 0x00, {0x21, 0x00}).sw, 0x6982);  // root's delete rule
}

TEST_F(card_files, DeletionByIdentifierAndNameAndTheIdentifierList) {
  ASSERT_EQ(create(0, 0x0B80, 4, "cert00", 0xFF, 0x11), 0x9000);
  ASSERT_EQ(create(0x20, 0x4100, 0, "", 0xFF, 0x11, 0x11), 0x9000);
  // The identifier list also shows 0x4001; deleting cmapfile below removes it, so 0x4001 is
  // cmapfile's identifier.
  EXPECT_EQ(h.cmd(0x00, 0xCA, 0x01, 0x06, {}, 0).data, (bytes{0x40, 0x01, 0x0B, 0x80, 0x41, 0x00}));
  bytes by_name{0x08};
  append(by_name, text_bytes("cmapfile"));
  // Delete by name (P1 0x03): the body is a length byte (8 for "cmapfile") and the name; a second
  // delete finds nothing (0x6A82).
  EXPECT_EQ(h.cmd(0x80, 0x43, 0x03, 0x01, by_name).sw, 0x9000);
  EXPECT_EQ(h.cmd(0x80, 0x43, 0x03, 0x01, by_name).sw, 0x6A82);
  EXPECT_EQ(h.cmd(0x80, 0x43, 0x02, 0x00, {0x41, 0x00}).sw, 0x9000);
  // A length byte of 9 followed by only two name bytes is a wrong length (0x6700).
  EXPECT_EQ(h.cmd(0x80, 0x43, 0x03, 0x01, {0x09, 'c', 'm'}).sw, 0x6700);
  EXPECT_EQ(h.cmd(0x00, 0xCA, 0x01, 0x06, {}, 0).data, (bytes{0x0B, 0x80}));
}

TEST_F(card_files, MemoryRunsOut) {
  EXPECT_EQ(create(0, 0x1111, 0xFFFF, "huge", 0xFF, 0xFF), 0x9000);
  // The first 65535-byte file fits, the second does not (0x6A84).
  EXPECT_EQ(create(0, 0x1112, 0xFFFF, "huge2", 0xFF, 0xFF), 0x6A84);
  const reply memory = h.cmd(0x00, 0xCA, 0x01, 0x03, {}, 0);
  ASSERT_EQ(memory.data.size(), 10u);
  // The memory query's first word is 128 KiB, and its second word is below 64 KiB once 65535 bytes
  // are taken.
  EXPECT_EQ(get_u32(memory.data, 0), 128u * 1024u);
  EXPECT_LT(get_u32(memory.data, 4), 64u * 1024u);
}

}  // namespace
}  // namespace vtsim::testing
