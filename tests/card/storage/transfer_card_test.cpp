// Chunked reads and writes, and card answers of the wrong size.
#include "store_fixture.h"

namespace vt::test {
namespace {

constexpr std::uint8_t INS_READ_BINARY = 0x44;
constexpr std::uint8_t INS_UPDATE_BINARY = 0x45;

class TransferTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(store->select_container_dir(), CARD_OK);
    ASSERT_EQ(store->create_named_file("big", 2500, 0xFF, 0xFF), CARD_OK);
    token->clear_counters();
    ASSERT_EQ(store->write_file("big", 0, content), CARD_OK);
    EXPECT_EQ(token->exchanges(INS_UPDATE_BINARY), 3U);  // 1024, 1024, 452
  }

  const bytes content = pattern(2500, 11);
};

TEST_F(TransferTest, ReadsGoInPiecesOfAtMost1024Bytes) {
  struct row {
    std::size_t asked;
    std::uint32_t offset;
    std::size_t got;
    std::uint64_t commands;
  };
  // Exact size: three pieces; a bigger buffer ends at the first short piece;
  // a read from an offset within one piece.
  for (const row& r : {row{2500, 0, 2500, 3}, row{3000, 0, 2500, 3}, row{4096, 0, 2500, 3}, row{1024, 0, 1024, 1},
                       row{100, 2450, 50, 1}}) {
    token->clear_counters();
    bytes out(r.asked);
    std::size_t read = 0;
    ASSERT_EQ(store->read_file("big", r.offset, out, read), CARD_OK);
    EXPECT_EQ(read, r.got) << r.asked;
    EXPECT_EQ(part(out, 0, read), part(content, r.offset, r.got)) << r.asked;
    EXPECT_EQ(token->exchanges(INS_READ_BINARY), r.commands) << r.asked;
  }
}

TEST_F(TransferTest, RewriteSendsWholeObjectPiecesFromOffsetZero) {
  const bytes other = pattern(2100, 77);
  token->set_tracing(true);
  ASSERT_EQ(store->rewrite_file("big", other), CARD_OK);
  const auto trace = token->trace();
  ASSERT_EQ(trace.size(), 3U);
  // Data: mode byte, 16-bit offset, name length, name, the piece.
  const std::array<std::uint32_t, 3> offsets{0, 1024, 2048};
  for (std::size_t i = 0; i < 3; ++i) {
    const auto& c = trace[i].command;
    const std::size_t data_at = c[4] == 0 ? 7 : 5;  // extended or short Lc
    EXPECT_EQ(c[data_at], 1) << i;
    EXPECT_EQ(static_cast<std::uint32_t>(c[data_at + 1] << 8 | c[data_at + 2]), offsets[i]) << i;
  }
  bytes now = file("big");
  EXPECT_EQ(part(now, 0, 2100), other);
}

TEST_F(TransferTest, OverlongAnswersAreErrors) {
  token->inject({.kind = vtsim::fault_kind::long_response, .length = 8, .count = 0, .ins = INS_READ_BINARY});
  bytes out(2500, 0xAB);
  std::size_t read = 0;
  EXPECT_EQ(store->read_file("big", 0, out, read), CARD_WRONG_SIZE);
  container_map_record map;
  EXPECT_EQ(store->read_container_map_record(0, map), CARD_WRONG_SIZE);
  EXPECT_EQ(store->load_secret_records(), CARD_WRONG_SIZE);
  token->clear_faults();

  // A file-identifier list longer than the store takes is refused as well.
  token->inject({.kind = vtsim::fault_kind::long_response, .length = 2100, .count = 0, .ins = 0xCA});
  std::vector<std::uint16_t> fids;
  EXPECT_NE(store->list_file_ids(fids), CARD_OK);
  EXPECT_TRUE(fids.empty());
}

}  // namespace
}  // namespace vt::test
