// The layout a format leaves on the card, and what the store does once the
// device is gone.
#include "store_fixture.h"

namespace vt::test {
namespace {

TEST_F(StoreTest, FormatLeavesTheMinidriverFilesAndEmptyRecordFiles) {
  std::string serial, tag;
  ASSERT_EQ(store->read_card_id(serial, tag), CARD_OK);
  EXPECT_EQ(serial, SERIAL);
  EXPECT_EQ(tag, "zqvantoriaa");

  // In "root": cardid, cardcf, cardapps with their initial contents.
  bytes cardid(32);
  std::copy_n(SERIAL, 16, cardid.begin());
  std::copy_n("zqvantoriaa", 11, cardid.begin() + 18);
  EXPECT_EQ(file("cardid"), cardid);
  EXPECT_EQ(file("cardcf"), bytes(16, 0));
  bytes apps(16, 0);
  std::copy_n("mscp", 4, apps.begin());
  EXPECT_EQ(file("cardapps"), apps);

  // In "mscp": an empty map, both record files, no "contInfo" yet.
  ASSERT_EQ(store->select_container_dir(), CARD_OK);
  EXPECT_EQ(file("cmapfile"), bytes(688, 0));
  std::vector<std::uint16_t> fids;
  ASSERT_EQ(store->list_file_ids(fids), CARD_OK);
  std::sort(fids.begin(), fids.end());
  EXPECT_EQ(fids, (std::vector<std::uint16_t>{0x4001, 0xD09A, 0xF87E}));

  bytes objects(11876, 0);
  std::copy_n("data", 4, objects.begin());
  EXPECT_EQ(file("ObjFileIdx"), objects);
  bytes secrets(3008, 0);
  std::copy_n("secr", 4, secrets.begin());
  EXPECT_EQ(file("keyObjects"), secrets);

  // The first load of the containers creates "contInfo" with 8 default records.
  container_table table;
  ASSERT_EQ(store->read_all_containers(table), CARD_OK);
  EXPECT_EQ(table.valid, 0U);
  EXPECT_EQ(table.highest, -1);
  bytes defaults(4528);
  for (std::size_t i = 0; i < 8; ++i)
    container_info_record::make_default().encode(
        std::span(defaults).subspan(i * 566).first<container_info_record::SIZE>());
  EXPECT_EQ(file("contInfo"), defaults);
}

TEST_F(StoreTest, LayoutInstallsBothPinsWithTheirRetryLimits) {
  std::uint32_t remaining = 0;
  bool must_change = false;
  ASSERT_EQ(pin_info(dev, PIN_SO, remaining, must_change), CARD_OK);
  EXPECT_EQ(remaining, 15U);
  EXPECT_FALSE(must_change);
  ASSERT_EQ(pin_info(dev, PIN_USER, remaining, must_change), CARD_OK);
  EXPECT_EQ(remaining, 10U);
  EXPECT_TRUE(must_change);  // the user PIN a format sets is to be changed
  EXPECT_EQ(verify_pin(dev, PIN_SO, SO_PIN, remaining), CARD_OK);
}

TEST_F(StoreTest, UnregisteredDeviceAnswersOneWithoutSendingAnything) {
  ASSERT_EQ(store->select_container_dir(), CARD_OK);
  device_base stray;
  pkcs11_card_store other(&stray);
  pkcs11_card_store none(nullptr);
  token->clear_counters();

  for (pkcs11_card_store* s : {&other, &none}) {
    int slot = 0;
    container_table table;
    container_info_record info;
    secret_key_record secret;
    data_object_record data;
    std::string name;
    bytes out(10);
    std::size_t read = 0;
    EXPECT_EQ(s->select_root(), 1U);
    EXPECT_EQ(s->read_file("cmapfile", 0, out, read), 1U);
    EXPECT_EQ(s->write_file("cmapfile", 0, out), 1U);
    EXPECT_EQ(s->find_free_container_slot(slot), 1U);
    EXPECT_EQ(s->read_all_containers(table), 1U);
    EXPECT_EQ(s->read_container_info_record(0, info), 1U);
    EXPECT_EQ(s->bump_card_cache(), 1U);
    EXPECT_EQ(s->store_standalone_certificate(out, name), 1U);
    EXPECT_EQ(s->add_secret_record(secret), 1U);
    EXPECT_EQ(s->load_data_records(), 1U);
    EXPECT_EQ(s->add_data_record(data), 1U);
    EXPECT_EQ(s->generate_key_pair(0, 1, 1024), 1U);
    EXPECT_EQ(s->delete_container_keys(0), 1U);
    EXPECT_EQ(s->create_layout({}), 1U);
  }
  EXPECT_EQ(token->exchanges(), 0U);

  // The same holds for the store's own device once the registry drops it.
  ASSERT_EQ(unregister_device(dev), 0);
  dev = nullptr;
  int slot = 0;
  EXPECT_EQ(store->find_free_container_slot(slot), 1U);
  EXPECT_EQ(token->exchanges(), 0U);
}

}  // namespace
}  // namespace vt::test
