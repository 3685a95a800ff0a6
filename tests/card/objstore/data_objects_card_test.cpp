// Token data objects: record and value file, reading back, updates that keep
// file, value and record in step, and values the record cannot hold.
#include "objstore_fixture.h"

namespace vt::test {
namespace {

using DataObjectTest = ObjectStoreTest;

// Two objects go in, one private and one not; each is checked right after storing, then again as
// the card gives it back, both before and after completion.
TEST_F(DataObjectTest, StoredObjectsComeBackFromTheCardWithTheirValues) {
  login();
  const bytes big = pattern(1500);
  std::shared_ptr<pkcs11_object> secret, open;
  // The record slot is the store's to choose, whatever the template says.
  ASSERT_EQ(store_token_object(CKO_DATA,
                               tmpl()
                                   .text(CKA_LABEL, "D")
                                   .text(CKA_APPLICATION, "app")
                                   .bytes(CKA_OBJECT_ID, {1, 2, 3})
                                   .flag(CKA_PRIVATE, true)
                                   .ulong(CKA_DATA_SLOT, 7)
                                   .bytes(CKA_VALUE, big),
                               &secret),
            CKR_OK);
  // Without CKA_PRIVATE this one lands in a pub file. The number follows the store's own record
  // slot, running across both kinds: slot 0 gives pri00, the next object gives pub01.
  ASSERT_EQ(store_token_object(CKO_DATA, tmpl().text(CKA_LABEL, "open").text(CKA_VALUE, "hello"), &open), CKR_OK);
  EXPECT_EQ(number(*secret, CKA_DATA_SLOT), 0U);
  EXPECT_EQ(text(*secret, CKA_CERT_FILE), "pri00");
  EXPECT_EQ(text(*open, CKA_CERT_FILE), "pub01");
  EXPECT_EQ(file("pri00"), big);
  EXPECT_EQ(file("pub01"), bytes({'h', 'e', 'l', 'l', 'o'}));
  EXPECT_EQ(of_class(CKO_DATA).size(), 2U);

  // The test takes loaded[0] as the first object stored and loaded[1] as the second, so it relies
  // on the reload keeping that order.
  const auto loaded = reloaded(CKO_DATA);
  ASSERT_EQ(loaded.size(), 2U);
  pkcs11_object& d = *loaded[0];
  EXPECT_EQ(text(d, CKA_LABEL), "D");
  EXPECT_EQ(text(d, CKA_APPLICATION), "app");
  EXPECT_EQ(value(d, CKA_OBJECT_ID), bytes({1, 2, 3}));
  EXPECT_TRUE(d.is_true(CKA_PRIVATE));
  EXPECT_TRUE(d.is_token_object());
  EXPECT_EQ(d.creator(), 0U);
  // The value stays on the card until the object is completed.
  EXPECT_TRUE(value(d, CKA_VALUE).empty());
  // The length is known before completion, 1500 here, even though the bytes are not.
  EXPECT_EQ(number(d, CKA_VALUE_LEN), big.size());
  ASSERT_EQ(objects->complete_object(d), CKR_OK);
  EXPECT_EQ(value(d, CKA_VALUE), big);
  EXPECT_EQ(text(*loaded[1], CKA_LABEL), "open");
  EXPECT_FALSE(loaded[1]->is_true(CKA_PRIVATE));
}

TEST_F(DataObjectTest, UpdatesRewriteValueFileAndRecord) {
  ASSERT_EQ(store_token_object(CKO_DATA, tmpl().text(CKA_LABEL, "old").text(CKA_VALUE, "abc")), CKR_OK);
  auto loaded = reloaded(CKO_DATA);
  ASSERT_EQ(loaded.size(), 1U);
  // Completing first means the object holds the card's value before it is changed and written
  // back.
  ASSERT_EQ(objects->complete_object(*loaded[0]), CKR_OK);

  // The value grows from 3 bytes to 14, then drops to 1, so one pass writes over a shorter file
  // and the next over a longer one.
  for (const std::string_view next : {"a longer value", "x"}) {
    loaded[0]->set_attribute(CKA_LABEL, "new", 3);
    loaded[0]->set_attribute(CKA_APPLICATION, "viewer", 6);
    loaded[0]->set_attribute(CKA_VALUE, next.data(), static_cast<CK_ULONG>(next.size()));
    ASSERT_EQ(objects->update_stored_object(*loaded[0]), CKR_OK);
    // The card never shrinks a file: a shorter value must still read back whole.
    EXPECT_EQ(file("pub00"), bytes(next.begin(), next.end()));
  }
  // Reading back from the card shows the record was rewritten, not just the object in memory.
  loaded = reloaded(CKO_DATA);
  ASSERT_EQ(loaded.size(), 1U);
  EXPECT_EQ(text(*loaded[0], CKA_LABEL), "new");
  EXPECT_EQ(text(*loaded[0], CKA_APPLICATION), "viewer");
  ASSERT_EQ(objects->complete_object(*loaded[0]), CKR_OK);
  EXPECT_EQ(text(*loaded[0], CKA_VALUE), "x");
}

TEST_F(DataObjectTest, ValuesTheRecordCannotHoldAreRefusedBeforeAnythingIsWritten) {
  struct row {
    const char* what;
    tmpl t;
  };
  // Each row is one past a limit. The passing case below sits exactly on the limits: 63 bytes for
  // the label and application, 32 for the object ID.
  row rows[] = {
      {"label of 64 bytes", tmpl().text(CKA_LABEL, std::string(64, 'l'))},
      {"application of 64 bytes", tmpl().text(CKA_APPLICATION, std::string(64, 'a'))},
      {"object ID of 33 bytes", tmpl().bytes(CKA_OBJECT_ID, bytes(33, 1))},
  };
  // A copy of the index taken before any attempt proves a refusal leaves the record untouched.
  const bytes index_file = file("ObjFileIdx");
  for (row& r : rows) {
    EXPECT_EQ(store_token_object(CKO_DATA, r.t), CKR_ATTRIBUTE_VALUE_INVALID) << r.what;
    EXPECT_EQ(file("ObjFileIdx"), index_file) << r.what;
    EXPECT_FALSE(exists("pub00")) << r.what;
  }
  // A refused object is not added to the list either.
  EXPECT_TRUE(list->empty());

  // The longest values that fit come back whole.
  ASSERT_EQ(store_token_object(CKO_DATA, tmpl()
                                             .text(CKA_LABEL, std::string(63, 'l'))
                                             .text(CKA_APPLICATION, std::string(63, 'a'))
                                             .bytes(CKA_OBJECT_ID, bytes(32, 1))),
            CKR_OK);
  const auto loaded = reloaded(CKO_DATA);
  ASSERT_EQ(loaded.size(), 1U);
  EXPECT_EQ(text(*loaded[0], CKA_LABEL), std::string(63, 'l'));
  EXPECT_EQ(text(*loaded[0], CKA_APPLICATION), std::string(63, 'a'));
}

// With the index file gone, both storing and loading hand back the card's own status word instead
// of a CKR code, and nothing is loaded.
TEST_F(DataObjectTest, WithoutTheIndexFileNothingIsStoredOrLoaded) {
  ASSERT_EQ(store->delete_named_file("ObjFileIdx"), CARD_OK);
  EXPECT_EQ(store_token_object(CKO_DATA, tmpl().text(CKA_VALUE, "v")), SW_FILE_NOT_FOUND);
  EXPECT_EQ(objects->load_all(), SW_FILE_NOT_FOUND);
  EXPECT_TRUE(list->empty());
}

}  // namespace
}  // namespace vt::test
