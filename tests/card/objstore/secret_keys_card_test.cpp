// Token secret keys: the record with the key value, what comes back, updates,
// keys the record cannot hold, and loads that never bring a key twice.
#include "objstore_fixture.h"

#include "pkcs11/storage/record_bytes.h"
#include "pkcs11/storage/secret_key_record.h"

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
  EXPECT_TRUE(k.is_true(CKA_SENSITIVE));
}

// Records written before sensitivity and wrap-with-trusted were kept have
// neither bit: they load as keys whose value stays inside and that wrap only
// under a trusted key. Keys written now keep both, either way.
TEST_F(SecretKeyTest, OlderRecordsLoadSensitiveAndNewOnesKeepTheirGuards) {
  login();
  ASSERT_EQ(store_token_object(CKO_SECRET_KEY, des3_key(pattern(24))
                                                   .flag(CKA_SENSITIVE, false)
                                                   .flag(CKA_EXTRACTABLE, true)
                                                   .flag(CKA_WRAP_WITH_TRUSTED, false)),
            CKR_OK);
  ASSERT_EQ(store_token_object(CKO_SECRET_KEY, des3_key(pattern(24, 3))
                                                   .flag(CKA_SENSITIVE, true)
                                                   .flag(CKA_EXTRACTABLE, true)
                                                   .flag(CKA_WRAP_WITH_TRUSTED, true)),
            CKR_OK);
  // Record 2 as an older build wrote the first key: the same flag word
  // without the two newer bits.
  ASSERT_EQ(store_token_object(CKO_SECRET_KEY, des3_key(pattern(24, 7))), CKR_OK);
  const std::uint32_t first = load_le32(file("keyObjects"), 16 + 179);
  const std::uint32_t older = first & ~(SECRET_FLAG_NOT_SENSITIVE | SECRET_FLAG_WRAP_WITHOUT_TRUST);
  ASSERT_NE(older, first);
  bytes word(4);
  store_le32(word, 0, older);
  ASSERT_EQ(store->write_file("keyObjects", 16 + 2 * 187 + 179, word), CARD_OK);

  const auto loaded = reloaded(CKO_SECRET_KEY);
  ASSERT_EQ(loaded.size(), 3U);
  const struct {
    bool sensitive, wrap_with_trusted;
  } expected[] = {{false, false}, {true, true}, {true, true}};
  for (std::size_t i = 0; i < loaded.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(loaded[i]->is_true(CKA_SENSITIVE), expected[i].sensitive);
    EXPECT_EQ(loaded[i]->is_true(CKA_WRAP_WITH_TRUSTED), expected[i].wrap_with_trusted);
    EXPECT_TRUE(loaded[i]->is_true(CKA_EXTRACTABLE));
  }
}

TEST_F(SecretKeyTest, KeysTheRecordCannotHoldAreRefused) {
  struct row {
    const char* what;
    tmpl t;
  };
  row rows[] = {
      {"value of 33 bytes", des3_key(pattern(33))},
      {"label of 64 bytes", des3_key(pattern(16)).text(CKA_LABEL, std::string(64, 'l'))},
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
  // The stored key is listed already: a load does not bring it twice.
  ASSERT_EQ(objects->load_all(), CKR_OK);
  EXPECT_EQ(of_class(CKO_SECRET_KEY).size(), 1U);

  auto loaded = reloaded(CKO_SECRET_KEY);
  ASSERT_EQ(loaded.size(), 1U);
  EXPECT_EQ(text(*loaded[0], CKA_LABEL), "renamed");
}

// Their file is read only after a PIN, so a logout drops every token secret
// key, public ones too, and a load the card refuses is tried again later.
TEST_F(SecretKeyTest, TokenKeysLoadOnlyOnceAPinIsVerified) {
  ASSERT_EQ(store_token_object(CKO_SECRET_KEY, des3_key(pattern(24)).flag(CKA_PRIVATE, false)), CKR_OK);
  ASSERT_EQ(store_token_object(CKO_SECRET_KEY, des3_key(pattern(24, 9))), CKR_OK);
  objects->drop_after_logout();
  EXPECT_TRUE(of_class(CKO_SECRET_KEY).empty());

  logout();
  reopen();
  EXPECT_EQ(objects->load_all(), SW_SECURITY_NOT_SATISFIED);
  EXPECT_TRUE(of_class(CKO_SECRET_KEY).empty());
  login();
  ASSERT_EQ(objects->load_all(), CKR_OK);
  EXPECT_EQ(of_class(CKO_SECRET_KEY).size(), 2U);
}

// A card formatted while "keyObjects" was open to everyone keeps working as
// it is: its keys load without a login.
TEST_F(SecretKeyTest, KeysOnAnOlderLayoutStillLoadWithoutALogin) {
  ASSERT_EQ(store->delete_named_file("keyObjects"), CARD_OK);
  ASSERT_EQ(store->create_named_file("keyObjects", SECRET_KEY_FILE.file_size(), 0xFF, 0xFF), CARD_OK);
  ASSERT_EQ(store->write_file("keyObjects", 0, bytes{'s', 'e', 'c', 'r'}), CARD_OK);
  ASSERT_EQ(store_token_object(CKO_SECRET_KEY, des3_key(pattern(24)).text(CKA_LABEL, "private")), CKR_OK);
  ASSERT_EQ(store_token_object(CKO_SECRET_KEY, des3_key(pattern(16, 5)).flag(CKA_PRIVATE, false)), CKR_OK);

  logout();
  const auto loaded = reloaded(CKO_SECRET_KEY);
  ASSERT_EQ(loaded.size(), 2U);
  EXPECT_EQ(text(*loaded[0], CKA_LABEL), "private");
  EXPECT_TRUE(loaded[0]->is_true(CKA_PRIVATE));
  EXPECT_EQ(value(*loaded[0], CKA_VALUE), pattern(24));
  EXPECT_FALSE(loaded[1]->is_true(CKA_PRIVATE));
  EXPECT_EQ(value(*loaded[1], CKA_VALUE), pattern(16, 5));
}

}  // namespace
}  // namespace vt::test
