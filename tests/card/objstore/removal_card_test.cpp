// Removing token objects: what goes from the card with them, the login the
// container objects need, deletions the card refuses, and whole containers.
#include "objstore_fixture.h"

#include "cardos/zcosapi_pinmgr.h"

namespace vt::test {
namespace {

using RemovalTest = ObjectStoreTest;

TEST_F(RemovalTest, DestroyingThePrivateKeyNeedsALoginAndTakesTheEmptyContainerAlong) {
  login();
  std::shared_ptr<pkcs11_object> key;
  ASSERT_EQ(store_token_object(CKO_PRIVATE_KEY, rsa_private({0x07}), &key), CKR_OK);
  const std::string name = text(*key, CKA_CONTAINER_NAME);

  logout();
  EXPECT_EQ(objects->remove_stored_object(*key), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(list->size(), 1U);

  login();
  ASSERT_EQ(store->select_root(), CARD_OK);
  const bytes cf_before = part(file("cardcf"), 0, 6);
  ASSERT_EQ(store->select_container_dir(), CARD_OK);
  const int changes = host.changes;
  ASSERT_EQ(objects->remove_stored_object(*key), CKR_OK);
  key.reset();
  EXPECT_TRUE(list->empty());
  EXPECT_GT(host.changes, changes);
  EXPECT_EQ(file("cmapfile"), bytes(688, 0));
  container_facts facts;
  EXPECT_EQ(objects->container_info(name, facts), VR_NO_SUCH_CONTAINER);
  ASSERT_EQ(store->select_root(), CARD_OK);
  const bytes cf_after = part(file("cardcf"), 0, 6);
  ASSERT_EQ(store->select_container_dir(), CARD_OK);
  EXPECT_NE(cf_after, cf_before);  // the deletion told other readers of the card
  EXPECT_TRUE(reloaded(CKO_PRIVATE_KEY).empty());
}

TEST_F(RemovalTest, APublicKeyGoesWithItsPairAndAContainerStaysWhileItHoldsACertificate) {
  login();
  std::shared_ptr<pkcs11_object> key;
  ASSERT_EQ(store_token_object(CKO_PRIVATE_KEY, rsa_private({0x08}), &key), CKR_OK);
  ASSERT_EQ(store_token_object(CKO_CERTIFICATE, certificate({0x08})), CKR_OK);
  const std::string name = text(*key, CKA_CONTAINER_NAME);
  key.reset();

  // The public key of a pair on the card is part of the pair: alone it is
  // refused, and it stays.
  auto publics = reloaded(CKO_PUBLIC_KEY);
  ASSERT_EQ(publics.size(), 1U);
  EXPECT_EQ(objects->remove_stored_object(*publics[0]), CKR_ACTION_PROHIBITED);
  EXPECT_EQ(of_class(CKO_PUBLIC_KEY).size(), 1U);

  // The private key takes the pair along, the public key object with it;
  // without its key pair the container still holds the certificate.
  const auto privates = of_class(CKO_PRIVATE_KEY);
  ASSERT_EQ(privates.size(), 1U);
  ASSERT_EQ(objects->remove_stored_object(*privates[0]), CKR_OK);
  EXPECT_TRUE(of_class(CKO_PUBLIC_KEY).empty());
  container_facts facts;
  ASSERT_EQ(objects->container_info(name, facts), CKR_OK);
  EXPECT_EQ(facts.signature_bits, 0U);
  EXPECT_TRUE(facts.signature_cert);
  EXPECT_EQ(reloaded(CKO_CERTIFICATE).size(), 1U);
  EXPECT_TRUE(of_class(CKO_PRIVATE_KEY).empty());
  EXPECT_TRUE(of_class(CKO_PUBLIC_KEY).empty());
}

TEST_F(RemovalTest, ADeletionTheCardRefusesKeepsTheObject) {
  struct row {
    std::uint16_t status;
    CK_RV expected;
  };
  for (const row r : {row{0x6982, CKR_USER_NOT_LOGGED_IN}, row{0x6F00, CKR_DEVICE_ERROR}}) {
    reopen();
    std::shared_ptr<pkcs11_object> data;
    ASSERT_EQ(store_token_object(CKO_DATA, tmpl().text(CKA_VALUE, "keep me"), &data), CKR_OK);
    token->inject({.kind = vtsim::fault_kind::force_status, .status = r.status, .ins = 0x43});  // DeleteFile
    EXPECT_EQ(objects->remove_stored_object(*data), r.expected);
    EXPECT_EQ(list->size(), 1U);
    token->clear_faults();
    const auto loaded = reloaded(CKO_DATA);
    ASSERT_EQ(loaded.size(), 1U);
    ASSERT_EQ(objects->complete_object(*loaded[0]), CKR_OK);
    EXPECT_EQ(text(*loaded[0], CKA_VALUE), "keep me");
    // Once the card agrees, the object goes.
    ASSERT_EQ(objects->remove_stored_object(*loaded[0]), CKR_OK);
    EXPECT_TRUE(list->empty());
    EXPECT_FALSE(exists("pub00"));
  }
}

TEST_F(RemovalTest, DeletingAContainerNeedsALoginAndTakesItsObjectsAndFiles) {
  login();
  std::shared_ptr<pkcs11_object> key;
  ASSERT_EQ(store_token_object(CKO_PRIVATE_KEY, rsa_private({0x09}), &key), CKR_OK);
  ASSERT_EQ(store_token_object(CKO_CERTIFICATE, certificate({0x09})), CKR_OK);
  ASSERT_EQ(store_token_object(CKO_DATA, tmpl().text(CKA_VALUE, "unrelated")), CKR_OK);
  const std::string name = text(*key, CKA_CONTAINER_NAME);
  key.reset();
  ASSERT_TRUE(exists("ksc00"));

  reopen();
  ASSERT_EQ(objects->load_all(), CKR_OK);
  EXPECT_EQ(list->size(), 4U);
  logout();
  EXPECT_EQ(objects->delete_container(name), CKR_SESSION_READ_ONLY);
  EXPECT_EQ(list->size(), 4U);

  login();
  ASSERT_EQ(objects->delete_container(name), CKR_OK);
  ASSERT_EQ(list->size(), 1U);
  EXPECT_EQ(list->begin()->object_class(), CKO_DATA);
  EXPECT_FALSE(exists("ksc00"));  // its certificate file goes with it
  EXPECT_EQ(file("cmapfile"), bytes(688, 0));
  EXPECT_EQ(reloaded(CKO_DATA).size(), 1U);
  EXPECT_EQ(list->size(), 1U);
}

}  // namespace
}  // namespace vt::test
