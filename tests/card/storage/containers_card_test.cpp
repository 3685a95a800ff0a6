// Container map and info records: creation before and after "contInfo"
// exists, the eight slots, key pair sizes, repair of damaged records and
// the card cache counters.
#include "store_fixture.h"

#include <functional>

#include "pkcs11/storage/record_bytes.h"

namespace vt::test {
namespace {

class ContainerTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(store->select_container_dir(), CARD_OK);
  }

  void load() {
    container_table table;
    ASSERT_EQ(store->read_all_containers(table), CARD_OK);
  }

  bytes info_bytes(std::size_t index) { return part(file("contInfo"), index * 566, 566); }
};

TEST_F(ContainerTest, CreatingNeedsContInfoAndTheNinthSlotIsRefused) {
  // Right after a format "contInfo" does not exist: the default record write fails.
  EXPECT_EQ(store->create_container_records(0, "first"), SW_FILE_NOT_FOUND);
  EXPECT_EQ(file("cmapfile"), bytes(688, 0));

  load();
  for (int i = 0; i < 8; ++i) {
    int slot = -2;
    ASSERT_EQ(store->find_free_container_slot(slot), CARD_OK);
    ASSERT_EQ(slot, i);
    ASSERT_EQ(store->create_container_records(static_cast<std::size_t>(slot), "c" + std::to_string(i)), CARD_OK);
  }
  int slot = 0;
  ASSERT_EQ(store->find_free_container_slot(slot), CARD_OK);
  EXPECT_EQ(slot, -1);

  container_table table;
  ASSERT_EQ(store->read_all_containers(table), CARD_OK);
  EXPECT_EQ(table.valid, 8U);
  EXPECT_EQ(table.highest, 7);
  EXPECT_EQ(table.map[5].name(), "c5");
  EXPECT_TRUE(table.info[7].has_magic());

  // Freeing a slot in the middle makes it the next one found.
  ASSERT_EQ(store->delete_container_records(3), CARD_OK);
  ASSERT_EQ(store->find_free_container_slot(slot), CARD_OK);
  EXPECT_EQ(slot, 3);
  EXPECT_EQ(info_bytes(3), bytes(566, 0));
}

TEST_F(ContainerTest, KeyPairSizesAndTheirRemoval) {
  load();
  ASSERT_EQ(store->create_container_records(0, "ab"), CARD_OK);
  ASSERT_EQ(store->set_key_pair_size(0, layout::KEY_SPEC_SIGNATURE, 2048), CARD_OK);

  bytes expected(86, 0);
  expected[0] = 0x61, expected[2] = 0x62, expected[80] = 0x01, expected[83] = 0x08;
  EXPECT_EQ(part(file("cmapfile"), 0, 86), expected);

  // Sizes of both pairs, metadata in the info record, then the exchange pair goes.
  ASSERT_EQ(store->set_key_pair_size(0, layout::KEY_SPEC_EXCHANGE, 1024), CARD_OK);
  container_info_record info;
  ASSERT_EQ(store->read_container_info_record(0, info), CARD_OK);
  info.exchange_private.set_label(as_bytes("xchg"));
  info.signature_public.set_label(as_bytes("sig"));
  ASSERT_EQ(store->write_container_info_record(0, info), CARD_OK);

  ASSERT_EQ(store->remove_key_pair_records(0, 1), CARD_OK);
  container_map_record map;
  ASSERT_EQ(store->read_container_map_record(0, map), CARD_OK);
  EXPECT_EQ(map.exchange_bits, 0);
  EXPECT_EQ(map.signature_bits, 2048);
  EXPECT_TRUE(map.valid());
  ASSERT_EQ(store->read_container_info_record(0, info), CARD_OK);
  EXPECT_EQ(info.exchange_private.flags, 0U);
  EXPECT_EQ(info.exchange_private.label_bytes().size(), 0U);
  EXPECT_EQ(as_text(info.signature_public.label_bytes()), "sig");

  // Out-of-range indexes: map operations and info operations differ.
  EXPECT_EQ(store->read_container_map_record(8, map), 0x80100030U);
  EXPECT_EQ(store->write_container_map_record(8, map), 0x80100030U);
  EXPECT_EQ(store->set_key_pair_size(8, 1, 1024), 0x80100030U);
  EXPECT_EQ(store->read_container_info_record(8, info), 1U);
  EXPECT_EQ(store->write_container_info_record(8, info), 1U);
}

TEST_F(ContainerTest, SettingASizeCreatesContInfoAndRepairsTheRecord) {
  // No "contInfo" yet: the size still lands, the file is created on the way.
  ASSERT_EQ(store->set_key_pair_size(2, layout::KEY_SPEC_EXCHANGE, 2048), CARD_OK);
  EXPECT_TRUE(exists("contInfo"));
  container_map_record map;
  ASSERT_EQ(store->read_container_map_record(2, map), CARD_OK);
  EXPECT_TRUE(map.valid());
  EXPECT_EQ(map.exchange_bits, 2048);

  // A record with a broken magic becomes a default one.
  ASSERT_EQ(store->write_file("contInfo", 2 * 566, as_bytes("XXXXgarbage")), CARD_OK);
  ASSERT_EQ(store->set_key_pair_size(2, layout::KEY_SPEC_SIGNATURE, 256), CARD_OK);
  bytes expected(566);
  container_info_record::make_default().encode(std::span(expected).first<566>());
  EXPECT_EQ(info_bytes(2), expected);
}

TEST_F(ContainerTest, WrongMagicIsRepairedWithCertificateFlagsFromTheCard) {
  load();
  for (std::size_t i = 0; i < 3; ++i) ASSERT_EQ(store->create_container_records(i, "c"), CARD_OK);
  // Certificate files of containers 1 (exchange) and 2 (signature) exist on the card.
  ASSERT_EQ(store->create_named_file("kxc01", 4, 0xFF, 0x11), CARD_OK);
  ASSERT_EQ(store->create_named_file("ksc02", 4, 0xFF, 0x11), CARD_OK);
  // Records 0 and 1 are damaged; record 2 is sound and has a label to keep.
  container_info_record sound;
  ASSERT_EQ(store->read_container_info_record(2, sound), CARD_OK);
  sound.signature_cert.set_label(as_bytes("kept"));
  ASSERT_EQ(store->write_container_info_record(2, sound), CARD_OK);
  ASSERT_EQ(store->write_file("contInfo", 0, as_bytes("bad!")), CARD_OK);
  ASSERT_EQ(store->write_file("contInfo", 566, bytes(566, 0)), CARD_OK);

  container_table table;
  ASSERT_EQ(store->read_all_containers(table), CARD_OK);
  EXPECT_TRUE(table.info[0].has_magic());
  EXPECT_FALSE(table.info[0].has_cert(1) || table.info[0].has_cert(2));
  EXPECT_TRUE(table.info[1].has_cert(layout::KEY_SPEC_EXCHANGE));
  EXPECT_FALSE(table.info[1].has_cert(layout::KEY_SPEC_SIGNATURE));
  EXPECT_TRUE(table.info[2].has_cert(layout::KEY_SPEC_SIGNATURE));
  EXPECT_EQ(as_text(table.info[2].signature_cert.label_bytes()), "kept");

  // The repaired records were written back.
  container_info_record on_card;
  ASSERT_EQ(store->read_container_info_record(1, on_card), CARD_OK);
  EXPECT_TRUE(on_card.has_magic());
  EXPECT_EQ(on_card.exchange_cert_present, 1);
}

TEST_F(ContainerTest, RecordChangesReadTheMapOnce) {
  load();
  ASSERT_EQ(store->create_container_records(0, "ab"), CARD_OK);
  ASSERT_EQ(store->set_key_pair_size(0, layout::KEY_SPEC_EXCHANGE, 1024), CARD_OK);

  // "cmapfile" (688 bytes) and one info record each take one read.
  constexpr std::uint8_t INS_READ_BINARY = 0x44;
  struct change {
    const char* what;
    std::function<std::uint32_t()> run;
    std::uint64_t reads;
  };
  const change changes[] = {
      {"container", [&] { return store->create_container_records(1, "cd"); }, 1},
      {"map record", [&] { return store->write_container_map_record(1, container_map_record{}); }, 1},
      {"key pair size", [&] { return store->set_key_pair_size(0, layout::KEY_SPEC_SIGNATURE, 2048); }, 2},
      {"key pair removal", [&] { return store->remove_key_pair_records(0, 3); }, 2},
  };
  for (const change& c : changes) {
    token->clear_counters();
    ASSERT_EQ(c.run(), CARD_OK) << c.what;
    EXPECT_EQ(token->exchanges(INS_READ_BINARY), c.reads) << c.what;
  }
  container_map_record map;
  ASSERT_EQ(store->read_container_map_record(0, map), CARD_OK);
  EXPECT_TRUE(map.valid());
  EXPECT_EQ(map.exchange_bits, 0);
  EXPECT_EQ(map.signature_bits, 0);
}

TEST_F(ContainerTest, CardCacheBumpCountsAndWraps) {
  ASSERT_EQ(store->bump_card_cache(), CARD_OK);
  ASSERT_EQ(store->select_root(), CARD_OK);
  EXPECT_EQ(file("cardcf"), (bytes{1, 1, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  ASSERT_EQ(store->write_file("cardcf", 0, bytes{7, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}), CARD_OK);
  ASSERT_EQ(store->select_container_dir(), CARD_OK);
  ASSERT_EQ(store->bump_card_cache(), CARD_OK);
  // Back in the container directory afterwards.
  EXPECT_EQ(file("cmapfile").size(), 688U);
  ASSERT_EQ(store->select_root(), CARD_OK);
  EXPECT_EQ(part(file("cardcf"), 0, 6), (bytes{1, 0, 0, 0, 0, 0}));
}

TEST_F(ContainerTest, ShortMapFileIsAnErrorNotARecord) {
  // A "cmapfile" that is too short must not yield records made of leftovers.
  ASSERT_EQ(store->delete_named_file("cmapfile"), CARD_OK);
  ASSERT_EQ(store->create_named_file("cmapfile", 100, 0xFF, 0x11), CARD_OK);
  int slot = 5;
  EXPECT_EQ(store->find_free_container_slot(slot), CARD_WRONG_SIZE);
  EXPECT_EQ(slot, -1);
  container_table table;
  EXPECT_EQ(store->read_all_containers(table), CARD_WRONG_SIZE);
  EXPECT_EQ(table.valid, 0U);
}

}  // namespace
}  // namespace vt::test
