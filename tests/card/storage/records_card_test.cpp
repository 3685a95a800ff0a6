// Secret-key and data-object records: allocation, limits, bitmaps, deletion,
// loading into the caches, and the value files of data objects.
#include "store_fixture.h"

#include "cardos/pin_sequences.h"
#include "cardos/zcosapi_pinmgr.h"

namespace vt::test {
namespace {

// Sets up a freshly formatted card with the container directory selected, since the record files
// and the data value files all live there. The helpers build records whose contents the tests can
// recognise and check again later.
class RecordTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    ASSERT_EQ(store->select_container_dir(), CARD_OK);
  }

  static secret_key_record secret(std::string_view label, std::size_t key_length) {
    secret_key_record r;
    r.set_label(as_bytes(label));
    r.key_type = 0x1F;  // CKK_AES
    r.set_key(pattern(key_length, static_cast<std::uint8_t>(label.size())));
    r.flags = SECRET_FLAG_ENCRYPT | SECRET_FLAG_DECRYPT;
    return r;
  }

  static data_object_record data(std::string_view label, bool is_private, std::size_t value_size) {
    data_object_record r;
    r.set_label(as_bytes(label));
    r.flags = is_private ? DATA_FLAG_PRIVATE : 0;
    r.value_size = static_cast<std::uint32_t>(value_size);
    return r;
  }

  // Walks a store's record cursor until it returns null and collects each record's index. This
  // uses up the cursor, which is why a second walk has to rewind first.
  template <class Next>
  static std::vector<std::uint32_t> indexes(Next next) {
    std::vector<std::uint32_t> out;
    while (const auto* r = next()) out.push_back(r->index);
    return out;
  }
};

// Slots are handed out in order, so the n-th added record gets index n.
TEST_F(RecordTest, SecretRecordsFillSixteenSlotsAndKeepTheirBitmap) {
  for (std::uint32_t n = 0; n < 16; ++n) {
    auto r = secret("key" + std::to_string(n), 16);
    ASSERT_EQ(store->add_secret_record(r), CARD_OK);
    EXPECT_EQ(r.index, n);
    EXPECT_EQ(r.in_use, 1U);
  }
  // A full store answers so and writes nothing.
  const bytes full = file("keyObjects");
  auto seventeenth = secret("one too many", 16);
  EXPECT_EQ(store->add_secret_record(seventeenth), pkcs11_card_store::STORE_FULL);
  EXPECT_EQ(file("keyObjects"), full);

  // Deletes records 1 to 15 except 9, which leaves only slots 0 and 9 in use.
  for (std::uint32_t n = 1; n < 16; ++n)
    if (n != 9) {
      ASSERT_EQ(store->delete_secret_record(n), CARD_OK);
    }
  const bytes objects = file("keyObjects");
  // The bitmap sits at offset 4 and slot 0 is the most significant bit of its first byte. So slot
  // 0 gives 0x80 and slot 9 gives the second byte's second bit, 0x40.
  EXPECT_EQ(part(objects, 4, 2), (bytes{0x80, 0x40}));
  // After a 16-byte header come records of 187 bytes each. Freed record 3 is zeroed at 16 + 3 ×
  // 187, and 16 + 16 × 187 gives the 3008-byte file size.
  EXPECT_EQ(part(objects, 16 + 187 * 3, 187), bytes(187, 0));

  // A fresh store (no cache) loads exactly the two records left.
  pkcs11_card_store reloaded(dev);
  ASSERT_EQ(reloaded.load_secret_records(), CARD_OK);
  EXPECT_EQ(reloaded.secret_record_count(), 2U);
  EXPECT_EQ(indexes([&] { return reloaded.next_secret_record(); }), (std::vector<std::uint32_t>{0, 9}));
  // Rewinds, skips record 0 and stops on record 9.
  reloaded.rewind_secret_records();
  reloaded.next_secret_record();
  const secret_key_record* nine = reloaded.next_secret_record();
  ASSERT_NE(nine, nullptr);
  EXPECT_EQ(as_text(nine->label_bytes()), "key9");
  EXPECT_EQ(bytes(nine->key().begin(), nine->key().end()), pattern(16, 4));

  // An update rewrites the record in place; indexes outside 0..15 are refused.
  auto changed = *nine;
  changed.set_label(as_bytes("renamed"));
  // The update goes through a second store instance, so seeing "renamed" after this store reloads
  // shows that the change reached the card. The first next call returns record 0 and the second
  // returns record 9.
  ASSERT_EQ(reloaded.update_secret_record(changed), CARD_OK);
  ASSERT_EQ(store->load_secret_records(), CARD_OK);
  store->next_secret_record();
  EXPECT_EQ(as_text(store->next_secret_record()->label_bytes()), "renamed");
  changed.index = 16;
  EXPECT_EQ(store->update_secret_record(changed), 1U);
  EXPECT_EQ(store->delete_secret_record(16), 1U);
}

TEST_F(RecordTest, LostKeyObjectsFileIsCreatedAgainOnUse) {
  ASSERT_EQ(store->delete_named_file("keyObjects"), CARD_OK);
  // Loading recreates the missing file with the "secr" magic and an empty bitmap.
  ASSERT_EQ(store->load_secret_records(), CARD_OK);
  EXPECT_EQ(store->secret_record_count(), 0U);
  EXPECT_EQ(part(file("keyObjects"), 0, 16), (bytes{'s', 'e', 'c', 'r', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));

  ASSERT_EQ(store->delete_named_file("keyObjects"), CARD_OK);
  auto r = secret("again", 24);
  // Adding to a missing file also recreates it at its full 3008 bytes before putting the record in
  // slot 0.
  ASSERT_EQ(store->add_secret_record(r), CARD_OK);
  EXPECT_EQ(r.index, 0U);
  EXPECT_EQ(file("keyObjects").size(), 3008U);
}

// The secret-key records hold key values: the card lets nobody read or
// write them without a PIN (the data-object index stays public).
TEST_F(RecordTest, KeyObjectsIsReadAndWrittenOnlyAfterAPin) {
  auto r = secret("kept", 16);
  ASSERT_EQ(store->add_secret_record(r), CARD_OK);
  // Drops the SO PIN that the fixture's format left verified, so that no PIN is in force.
  ASSERT_EQ(zcosapi_pinmgr(dev).ClearSecureState(), CARD_OK);

  bytes out(16);
  std::size_t read = 0;
  EXPECT_EQ(store->read_file("keyObjects", 0, out, read), SW_SECURITY_NOT_SATISFIED);
  EXPECT_EQ(store->write_file("keyObjects", 16, pattern(187)), SW_SECURITY_NOT_SATISFIED);
  EXPECT_EQ(store->load_secret_records(), SW_SECURITY_NOT_SATISFIED);
  auto other = secret("refused", 16);
  EXPECT_EQ(store->add_secret_record(other), SW_SECURITY_NOT_SATISFIED);
  EXPECT_EQ(store->read_file("ObjFileIdx", 0, out, read), CARD_OK);

  // The user PIN opens it (a fresh format's user PIN is verified with the
  // must-change status).
  std::uint32_t remaining = 0;
  const card_result verified = verify_pin(dev, PIN_USER, USER_PIN, remaining);
  // A fresh format's user PIN is flagged to be changed, so verifying it may return a 0x64Cx status
  // instead of CARD_OK. The mask ignores the low four bits.
  ASSERT_TRUE(verified == CARD_OK || (verified & 0xFFF0) == 0x64C0) << std::hex << verified;
  ASSERT_EQ(store->load_secret_records(), CARD_OK);
  EXPECT_EQ(store->secret_record_count(), 1U);
  EXPECT_EQ(store->add_secret_record(other), CARD_OK);
}

// A load without a PIN on a card that lost the file makes it anew but cannot
// write its header; the first record written after a login brings the magic.
TEST_F(RecordTest, KeyObjectsMadeWithoutAPinGetsItsHeaderOnFirstUse) {
  ASSERT_EQ(store->delete_named_file("keyObjects"), CARD_OK);
  ASSERT_EQ(zcosapi_pinmgr(dev).ClearSecureState(), CARD_OK);
  // The file gets created but its header cannot be written, so after login its first four bytes
  // are still zero. The first add writes the magic together with the slot 0 bit 0x80.
  EXPECT_EQ(store->load_secret_records(), SW_SECURITY_NOT_SATISFIED);

  std::uint32_t remaining = 0;
  const card_result verified = verify_pin(dev, PIN_USER, USER_PIN, remaining);
  ASSERT_TRUE(verified == CARD_OK || (verified & 0xFFF0) == 0x64C0) << std::hex << verified;
  EXPECT_EQ(part(file("keyObjects"), 0, 4), bytes(4, 0));
  auto r = secret("first", 16);
  ASSERT_EQ(store->add_secret_record(r), CARD_OK);
  EXPECT_EQ(part(file("keyObjects"), 0, 6), (bytes{'s', 'e', 'c', 'r', 0x80, 0}));
}

TEST_F(RecordTest, DataRecordsFillSixtyFourSlots) {
  for (std::uint32_t n = 0; n < 64; ++n) {
    // Even n makes a private record and odd n a public one. This is why slot 62 is named "pri62"
    // and slot 63 "pub63".
    auto r = data("d", n % 2 == 0, 3);
    ASSERT_EQ(store->add_data_record(r), CARD_OK) << n;
    EXPECT_EQ(r.index, n);
  }
  const bytes full = file("ObjFileIdx");
  std::vector<std::uint16_t> files_before;
  ASSERT_EQ(store->list_file_ids(files_before), CARD_OK);
  auto sixty_fifth = data("d", false, 3);
  // The 64 slots fill all eight bitmap bytes with 0xFF. A 65th add touches neither the index nor
  // the file list.
  EXPECT_EQ(store->add_data_record(sixty_fifth), pkcs11_card_store::STORE_FULL);
  EXPECT_EQ(file("ObjFileIdx"), full);
  std::vector<std::uint16_t> files_after;
  ASSERT_EQ(store->list_file_ids(files_after), CARD_OK);
  EXPECT_EQ(files_after, files_before);  // no value file either
  EXPECT_EQ(part(full, 4, 8), bytes(8, 0xFF));
  EXPECT_TRUE(exists("pri62"));
  EXPECT_TRUE(exists("pub63"));
}

TEST_F(RecordTest, DeletedDataRecordLosesItsValueFile) {
  auto secret_one = data("private", true, 5);
  auto public_one = data("public", false, 4);
  ASSERT_EQ(store->add_data_record(secret_one), CARD_OK);
  ASSERT_EQ(store->add_data_record(public_one), CARD_OK);
  // A value file's name is "pri" or "pub" followed by the slot index in two digits.
  EXPECT_EQ(secret_one.file_name_text(), "pri00");
  EXPECT_EQ(public_one.file_name_text(), "pub01");
  ASSERT_EQ(store->write_data_value(0, true, as_bytes("hello")), CARD_OK);
  EXPECT_EQ(file("pri00"), bytes(as_bytes("hello").begin(), as_bytes("hello").end()));

  ASSERT_EQ(store->delete_data_record(0), CARD_OK);
  EXPECT_FALSE(exists("pri00"));
  EXPECT_TRUE(exists("pub01"));
  // Only slot 1 is left, which is the second bit of the first byte, 0x40.
  EXPECT_EQ(part(file("ObjFileIdx"), 4, 8), (bytes{0x40, 0, 0, 0, 0, 0, 0, 0}));

  pkcs11_card_store reloaded(dev);
  ASSERT_EQ(reloaded.load_data_records(), CARD_OK);
  EXPECT_EQ(indexes([&] { return reloaded.next_data_record(); }), (std::vector<std::uint32_t>{1}));

  // A slot whose value file vanished can still be freed.
  ASSERT_EQ(store->delete_named_file("pub01"), CARD_OK);
  EXPECT_EQ(store->delete_data_record(1), CARD_OK);
  EXPECT_EQ(part(file("ObjFileIdx"), 4, 8), bytes(8, 0));
}

TEST_F(RecordTest, ValueFileFollowsTheValueLength) {
  auto r = data("grows", false, 4);
  ASSERT_EQ(store->add_data_record(r), CARD_OK);
  // The lengths grow to 1500, shrink to 3, drop to 0 and grow again. This checks that the file and
  // the stored value_size follow both directions.
  for (const std::size_t length : {std::size_t{1500}, std::size_t{3}, std::size_t{0}, std::size_t{3}}) {
    const bytes v = pattern(length, 5);
    ASSERT_EQ(store->write_data_value(r.index, false, v), CARD_OK) << length;
    EXPECT_EQ(file("pub00"), v) << length;
    pkcs11_card_store reloaded(dev);
    ASSERT_EQ(reloaded.load_data_records(), CARD_OK);
    EXPECT_EQ(reloaded.next_data_record()->value_size, length);
    bytes out(length + 10);
    // The buffer is ten bytes longer than the value and read starts at 99. A correct result
    // therefore has to come from the stored length, even when that length is 0.
    std::size_t read = 99;
    ASSERT_EQ(store->read_data_value(r.index, false, out, read), CARD_OK);
    EXPECT_EQ(read, length);
  }
}

TEST_F(RecordTest, MissingObjFileIdxFailsWithFileNotFound) {
  // Unlike keyObjects, a missing ObjFileIdx is not recreated. Both calls fail, and no value file
  // is left behind.
  ASSERT_EQ(store->delete_named_file("ObjFileIdx"), CARD_OK);
  auto r = data("x", false, 1);
  EXPECT_EQ(store->add_data_record(r), SW_FILE_NOT_FOUND);
  EXPECT_EQ(store->load_data_records(), SW_FILE_NOT_FOUND);
  EXPECT_FALSE(exists("pub00"));
}

}  // namespace
}  // namespace vt::test
