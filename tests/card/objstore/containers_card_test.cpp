// Keys and certificates in containers: binding by CKA_ID, key material to the
// card and public values back, containers read from the card, the eight
// slots and the container listing.
#include <regex>

#include "objstore_fixture.h"

namespace vt::test {
namespace {

using ContainerStoreTest = ObjectStoreTest;

pkcs11_object* only(const std::vector<pkcs11_object*>& objects) {
  EXPECT_EQ(objects.size(), 1U);
  return objects.empty() ? nullptr : objects[0];
}

TEST_F(ContainerStoreTest, APrivateKeyJoinsTheContainerOfAnEarlierCertificateWithItsId) {
  login();
  std::shared_ptr<pkcs11_object> cert, key;
  ASSERT_EQ(store_token_object(CKO_CERTIFICATE, certificate({0x01}).ulong(CKA_KEY_SPEC, 1), &cert), CKR_OK);
  ASSERT_EQ(store_token_object(CKO_PRIVATE_KEY, rsa_private({0x01}), &key), CKR_OK);
  const std::string name = text(*cert, CKA_CONTAINER_NAME);
  EXPECT_EQ(text(*key, CKA_CONTAINER_NAME), name);
  EXPECT_EQ(number(*key, CKA_KEY_SPEC), 1U);  // taken from the certificate

  container_facts facts;
  ASSERT_EQ(objects->container_info(name, facts), CKR_OK);
  EXPECT_EQ(facts.exchange_bits, 2048U);
  EXPECT_TRUE(facts.exchange_cert);
  EXPECT_EQ(facts.signature_bits, 0U);
  EXPECT_FALSE(facts.signature_cert);

  reopen();
  ASSERT_EQ(objects->load_all(), CKR_OK);
  pkcs11_object* priv = only(of_class(CKO_PRIVATE_KEY));
  pkcs11_object* pub = only(of_class(CKO_PUBLIC_KEY));
  pkcs11_object* c = only(of_class(CKO_CERTIFICATE));
  ASSERT_TRUE(priv && pub && c);
  for (pkcs11_object* o : {priv, pub, c}) {
    EXPECT_EQ(value(*o, CKA_ID), bytes{0x01});
    EXPECT_EQ(text(*o, CKA_CONTAINER_NAME), name);
    EXPECT_EQ(number(*o, CKA_KEY_SPEC), 1U);
  }
  // A certificate stored without a label is named after its container.
  EXPECT_EQ(text(*c, CKA_LABEL), name + '\0');
  EXPECT_EQ(number(*priv, CKA_MODULUS_BITS), 2048U);
  EXPECT_TRUE(priv->is_true(CKA_SENSITIVE));
  EXPECT_TRUE(priv->is_true(CKA_LOCAL));
  EXPECT_FALSE(priv->has_attribute(CKA_MODULUS));

  // Completion reads the public key from the card and the subject from the
  // container's certificate.
  for (pkcs11_object* k : {priv, pub}) {
    ASSERT_EQ(objects->complete_object(*k), CKR_OK);
    EXPECT_EQ(value(*k, CKA_MODULUS), RSA_N);
    EXPECT_EQ(value(*k, CKA_PUBLIC_EXPONENT), RSA_E);
    EXPECT_EQ(value(*k, CKA_SUBJECT), CERT_SUBJECT);
  }
  ASSERT_EQ(objects->complete_object(*c), CKR_OK);
  EXPECT_EQ(value(*c, CKA_VALUE), CERT_DER);
  EXPECT_EQ(text(*c, CKA_LABEL), name + '\0');  // its own label stays
}

TEST_F(ContainerStoreTest, AKeyWithNeitherIdNorContainerTakesItsLabelAndANewContainer) {
  login();
  std::shared_ptr<pkcs11_object> key;
  ASSERT_EQ(store_token_object(
                CKO_PRIVATE_KEY,
                tmpl().ulong(CKA_KEY_TYPE, CKK_EC).bytes(CKA_EC_PARAMS, P256_PARAMS).bytes(CKA_VALUE, EC_D), &key),
            CKR_OK);
  EXPECT_EQ(text(*key, CKA_ID), "A private obj");
  EXPECT_TRUE(std::regex_match(text(*key, CKA_CONTAINER_NAME), std::regex("cont_[0-9a-f]{20}")));
  EXPECT_EQ(number(*key, CKA_KEY_SPEC), 2U);

  reopen();
  ASSERT_EQ(objects->load_all(), CKR_OK);
  pkcs11_object* pub = only(of_class(CKO_PUBLIC_KEY));
  pkcs11_object* priv = only(of_class(CKO_PRIVATE_KEY));
  ASSERT_TRUE(pub && priv);
  EXPECT_EQ(text(*priv, CKA_LABEL), "A private obj");
  for (pkcs11_object* k : {pub, priv}) {
    EXPECT_EQ(number(*k, CKA_KEY_TYPE), CKK_EC);
    EXPECT_EQ(value(*k, CKA_EC_PARAMS), P256_PARAMS);
    EXPECT_EQ(text(*k, CKA_ID), "A private obj");
  }
  // The card derived the point from the imported scalar; an EC key is read
  // again on every completion.
  ASSERT_EQ(objects->complete_object(*pub), CKR_OK);
  EXPECT_EQ(value(*pub, CKA_EC_POINT), EC_POINT_DER);
}

// Either form goes in; the stored object and every later reading hold the
// DER form.
TEST_F(ContainerStoreTest, AnEcPublicKeyIsImportedWhetherItsPointIsRawOrDerWrapped) {
  const bytes forms[] = {EC_POINT, EC_POINT_DER};
  for (std::size_t i = 0; i < std::size(forms); ++i) {
    const bytes id{static_cast<std::uint8_t>(0xE0 + i)};
    std::shared_ptr<pkcs11_object> stored;
    ASSERT_EQ(store_token_object(CKO_PUBLIC_KEY,
                                 tmpl()
                                     .ulong(CKA_KEY_TYPE, CKK_EC)
                                     .bytes(CKA_ID, id)
                                     .bytes(CKA_EC_PARAMS, P256_PARAMS)
                                     .bytes(CKA_EC_POINT, forms[i]),
                                 &stored),
              CKR_OK)
        << i;
    EXPECT_EQ(value(*stored, CKA_EC_POINT), EC_POINT_DER) << i;
  }
  EXPECT_EQ(store_token_object(CKO_PUBLIC_KEY, tmpl()
                                                   .ulong(CKA_KEY_TYPE, CKK_EC)
                                                   .bytes(CKA_EC_PARAMS, bytes{0x06, 0x01, 0x00})
                                                   .bytes(CKA_EC_POINT, EC_POINT)),
            CKR_ATTRIBUTE_VALUE_INVALID);

  reopen();
  ASSERT_EQ(objects->load_all(), CKR_OK);
  const auto publics = of_class(CKO_PUBLIC_KEY);
  ASSERT_EQ(publics.size(), 2U);
  for (pkcs11_object* k : publics) {
    ASSERT_EQ(objects->complete_object(*k), CKR_OK);
    EXPECT_EQ(value(*k, CKA_EC_POINT), EC_POINT_DER);
  }
}

TEST_F(ContainerStoreTest, KeysOfAContainerWithoutStoredIdsAreNamedAfterIt) {
  login();
  ASSERT_EQ(objects->create_container("box"), CKR_OK);
  ASSERT_EQ(store->generate_key_pair(0, layout::KEY_SPEC_SIGNATURE, 256), CARD_OK);
  ASSERT_EQ(store->generate_key_pair(0, layout::KEY_SPEC_EXCHANGE, 256), CARD_OK);

  reopen();
  ASSERT_EQ(objects->load_all(), CKR_OK);
  std::vector<std::string> ids;
  for (pkcs11_object* k : of_class(CKO_PUBLIC_KEY)) ids.push_back(text(*k, CKA_ID));
  EXPECT_EQ(ids, (std::vector<std::string>{"boxS", "box"}));
  EXPECT_EQ(of_class(CKO_PRIVATE_KEY).size(), 2U);
}

TEST_F(ContainerStoreTest, TheNinthContainerIsRefusedAndACertificateThenStandsAlone) {
  for (int i = 0; i < 8; ++i) ASSERT_EQ(objects->create_container("c" + std::to_string(i)), CKR_OK) << i;
  EXPECT_EQ(objects->create_container("c8"), CKR_DEVICE_MEMORY);
  EXPECT_EQ(objects->create_container("c3"), VR_CONTAINER_EXISTS);
  // A new process knows the name too: the containers are read first.
  reopen();
  EXPECT_EQ(objects->create_container("c3"), VR_CONTAINER_EXISTS);

  std::shared_ptr<pkcs11_object> cert;
  ASSERT_EQ(store_token_object(CKO_CERTIFICATE, certificate({0x05}), &cert), CKR_OK);
  EXPECT_EQ(text(*cert, CKA_CERT_FILE), "cert00");
  EXPECT_EQ(number(*cert, CKA_KEY_SPEC), 0U);
}

TEST_F(ContainerStoreTest, ListingGivesEveryNameOnceAndNeverDoublesObjects) {
  login();
  ASSERT_EQ(objects->create_container("ab"), CKR_OK);
  ASSERT_EQ(objects->create_container("xyz"), CKR_OK);
  ASSERT_EQ(store->generate_key_pair(1, layout::KEY_SPEC_SIGNATURE, 256), CARD_OK);

  reopen();
  CK_ULONG length = 0;
  ASSERT_EQ(objects->enum_containers(nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 7U);
  const std::size_t loaded = list->size();
  EXPECT_EQ(loaded, 2U);  // the key pair of "xyz"

  std::array<CK_BYTE, 7> names{};
  length = 6;
  EXPECT_EQ(objects->enum_containers(names.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 7U);
  ASSERT_EQ(objects->enum_containers(names.data(), &length), CKR_OK);
  EXPECT_EQ(std::string(names.begin(), names.end()), std::string("ab\0xyz\0", 7));
  ASSERT_EQ(objects->load_all(), CKR_OK);
  EXPECT_EQ(list->size(), loaded);
}

}  // namespace
}  // namespace vt::test
