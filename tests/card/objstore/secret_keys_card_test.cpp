// Token secret keys: the record with the key value, what comes back, updates,
// keys the record cannot hold, and loads that never bring a key twice.
#include "objstore_fixture.h"

namespace vt::test {
namespace {

using SecretKeyTest = ObjectStoreTest;

tmpl des3_key(const bytes& key) {
  return tmpl().ulong(CKA_KEY_TYPE, CKK_DES3).bytes(CKA_VALUE, key);
}

TEST_F(SecretKeyTest, ATwentyFourByteKeySurvivesAReload) {
  login();
  const bytes key = pattern(24, 0x40);
  std::shared_ptr<pkcs11_object> stored;
  ASSERT_EQ(store_token_object(CKO_SECRET_KEY,
                               des3_key(key)
                                   .text(CKA_LABEL, "triple")
                                   .bytes(CKA_ID, {9, 8})
                                   .flag(CKA_SENSITIVE, true)
                                   .flag(CKA_SIGN, true)
                                   .ulong(CKA_SECRET_SLOT, 11),
                               &stored),
            CKR_OK);
  EXPECT_EQ(number(*stored, CKA_SECRET_SLOT), 0U);  // the store's choice, not the template's

  const auto loaded = reloaded(CKO_SECRET_KEY);
  ASSERT_EQ(loaded.size(), 1U);
  const pkcs11_object& k = *loaded[0];
  EXPECT_EQ(value(k, CKA_VALUE), key);
  EXPECT_EQ(number(k, CKA_VALUE_LEN), 24U);
  EXPECT_EQ(number(k, CKA_KEY_TYPE), CKK_DES3);
  EXPECT_EQ(text(k, CKA_LABEL), "triple");
  EXPECT_EQ(value(k, CKA_ID), bytes({9, 8}));
  EXPECT_TRUE(k.is_true(CKA_SIGN));
  EXPECT_TRUE(k.is_true(CKA_PRIVATE));
  EXPECT_EQ(number(k, CKA_MECHANISM_TYPE), 0U);
  // Sensitivity is not kept on the card: the class default comes back.
  EXPECT_FALSE(k.is_true(CKA_SENSITIVE));
}

TEST_F(SecretKeyTest, KeysTheRecordCannotHoldAreRefused) {
  struct row {
    const char* what;
    tmpl t;
  };
  row rows[] = {
      {"value of 33 bytes", des3_key(pattern(33))},
      {"label of 257 bytes", des3_key(pattern(16)).text(CKA_LABEL, std::string(257, 'l'))},
      {"ID of 65 bytes", des3_key(pattern(16)).bytes(CKA_ID, bytes(65, 1))},
  };
  login();
  ASSERT_EQ(objects->load_all(), CKR_OK);  // "keyObjects" as the card has it
  const bytes records = file("keyObjects");
  for (row& r : rows) {
    EXPECT_EQ(store_token_object(CKO_SECRET_KEY, r.t), CKR_ATTRIBUTE_VALUE_INVALID) << r.what;
    EXPECT_EQ(file("keyObjects"), records) << r.what;
  }
}

TEST_F(SecretKeyTest, UpdatesRewriteTheRecordAndLoadsNeverDoubleAKey) {
  std::shared_ptr<pkcs11_object> stored;
  ASSERT_EQ(store_token_object(CKO_SECRET_KEY, des3_key(pattern(24)).flag(CKA_PRIVATE, false), &stored), CKR_OK);
  stored->set_attribute(CKA_LABEL, "renamed", 7);
  ASSERT_EQ(objects->update_stored_object(*stored), CKR_OK);

  auto loaded = reloaded(CKO_SECRET_KEY);
  ASSERT_EQ(loaded.size(), 1U);
  EXPECT_EQ(text(*loaded[0], CKA_LABEL), "renamed");

  // A logout keeps public secret keys but forgets that keys were loaded.
  objects->drop_after_logout();
  ASSERT_EQ(of_class(CKO_SECRET_KEY).size(), 1U);
  const CK_OBJECT_HANDLE kept = of_class(CKO_SECRET_KEY)[0]->handle();
  ASSERT_EQ(objects->load_all(), CKR_OK);
  ASSERT_EQ(of_class(CKO_SECRET_KEY).size(), 1U);
  EXPECT_EQ(of_class(CKO_SECRET_KEY)[0]->handle(), kept);
}

}  // namespace
}  // namespace vt::test
