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
  // Brought to the card, not made there.
  EXPECT_FALSE(priv->is_true(CKA_LOCAL));
  EXPECT_FALSE(pub->is_true(CKA_LOCAL));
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

// A certificate or key pair never takes the place of one on the card: found
// by its CKA_ID it goes beside it, into a container of its own; a place named
// outright is refused. Either way the first stays as it was.
TEST_F(ContainerStoreTest, NothingNewTakesThePlaceOfACertificateOrKeyPair) {
  login();
  std::shared_ptr<pkcs11_object> key, second_cert, second_key;
  ASSERT_EQ(store_token_object(CKO_PRIVATE_KEY, rsa_private({0x21}), &key), CKR_OK);
  ASSERT_EQ(store_token_object(CKO_CERTIFICATE, certificate({0x21})), CKR_OK);
  const std::string name = text(*key, CKA_CONTAINER_NAME);

  tmpl other_cert = certificate({0x21});
  other_cert.bytes(CKA_VALUE, CERT_NO_CN_DER);
  ASSERT_EQ(store_token_object(CKO_CERTIFICATE, other_cert, &second_cert), CKR_OK);
  ASSERT_EQ(store_token_object(CKO_PRIVATE_KEY,
                               tmpl()
                                   .ulong(CKA_KEY_TYPE, CKK_EC)
                                   .bytes(CKA_ID, {0x21})
                                   .bytes(CKA_EC_PARAMS, P256_PARAMS)
                                   .bytes(CKA_VALUE, EC_D),
                               &second_key),
            CKR_OK);
  EXPECT_NE(text(*second_cert, CKA_CONTAINER_NAME), name);
  EXPECT_NE(text(*second_key, CKA_CONTAINER_NAME), name);

  const bytes map = file("cmapfile");
  for (const CK_OBJECT_CLASS cls : {CKO_CERTIFICATE, CKO_PRIVATE_KEY}) {
    tmpl named = cls == CKO_CERTIFICATE ? certificate({0x22}) : rsa_private({0x22});
    named.text(CKA_CONTAINER_NAME, name).ulong(CKA_KEY_SPEC, 2);
    EXPECT_EQ(store_token_object(cls, named), CKR_TEMPLATE_INCONSISTENT) << cls;
  }
  EXPECT_EQ(file("cmapfile"), map);

  reopen();
  ASSERT_EQ(objects->load_all(), CKR_OK);
  std::vector<bytes> values;
  for (pkcs11_object* c : of_class(CKO_CERTIFICATE)) {
    EXPECT_EQ(value(*c, CKA_ID), bytes{0x21});
    ASSERT_EQ(objects->complete_object(*c), CKR_OK);
    values.push_back(value(*c, CKA_VALUE));
  }
  EXPECT_EQ(values, (std::vector<bytes>{CERT_DER, CERT_NO_CN_DER}));
  std::vector<CK_ULONG> types;
  for (pkcs11_object* k : of_class(CKO_PRIVATE_KEY)) types.push_back(number(*k, CKA_KEY_TYPE));
  EXPECT_EQ(types, (std::vector<CK_ULONG>{CKK_RSA, CKK_EC}));
}

// Labels and IDs the info record cannot hold whole are refused before
// anything reaches the card.
TEST_F(ContainerStoreTest, LabelsAndIdsTheRecordCannotHoldAreRefused) {
  login();
  ASSERT_EQ(objects->load_all(), CKR_OK);
  const bytes map = file("cmapfile");
  const struct {
    CK_OBJECT_CLASS cls;
    tmpl t;
  } rows[] = {
      {CKO_PRIVATE_KEY, rsa_private({0x31}).text(CKA_LABEL, std::string(64, 'l'))},
      {CKO_PRIVATE_KEY, rsa_private(bytes(65, 0x31))},
      {CKO_CERTIFICATE, certificate({0x32}).text(CKA_LABEL, std::string(64, 'l'))},
      {CKO_CERTIFICATE, certificate(bytes(65, 0x32))},
  };
  for (const auto& r : rows) {
    tmpl t = r.t;
    EXPECT_EQ(store_token_object(r.cls, t), CKR_ATTRIBUTE_VALUE_INVALID) << r.cls;
  }
  EXPECT_EQ(file("cmapfile"), map);
  EXPECT_TRUE(list->empty());

  // The longest that fit come back whole.
  ASSERT_EQ(store_token_object(CKO_PRIVATE_KEY, rsa_private(bytes(64, 0x33)).text(CKA_LABEL, std::string(63, 'k'))),
            CKR_OK);
  ASSERT_EQ(store_token_object(CKO_CERTIFICATE, certificate(bytes(64, 0x33)).text(CKA_LABEL, std::string(63, 'c'))),
            CKR_OK);
  reopen();
  ASSERT_EQ(objects->load_all(), CKR_OK);
  EXPECT_EQ(text(*only(of_class(CKO_PRIVATE_KEY)), CKA_LABEL), std::string(63, 'k'));
  EXPECT_EQ(text(*only(of_class(CKO_CERTIFICATE)), CKA_LABEL), std::string(63, 'c'));
  EXPECT_EQ(value(*only(of_class(CKO_CERTIFICATE)), CKA_ID), bytes(64, 0x33));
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

TEST_F(ContainerStoreTest, TheNinthContainerIsRefusedAndSoIsACertificateThatNeedsOne) {
  for (int i = 0; i < 8; ++i) ASSERT_EQ(objects->create_container("c" + std::to_string(i)), CKR_OK) << i;
  EXPECT_EQ(objects->create_container("c8"), CKR_DEVICE_MEMORY);
  EXPECT_EQ(objects->create_container("c3"), VR_CONTAINER_EXISTS);
  // A new process knows the name too: the containers are read first.
  reopen();
  EXPECT_EQ(objects->create_container("c3"), VR_CONTAINER_EXISTS);

  // A certificate with an ID would lose it (and its label) in a file of its
  // own: it is refused. One with neither stands alone.
  EXPECT_EQ(store_token_object(CKO_CERTIFICATE, certificate({0x05})), CKR_DEVICE_MEMORY);
  EXPECT_FALSE(exists("cert00"));
  std::shared_ptr<pkcs11_object> cert;
  ASSERT_EQ(store_token_object(CKO_CERTIFICATE,
                               tmpl().ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).bytes(CKA_SUBJECT, CERT_SUBJECT).bytes(
                                   CKA_VALUE, CERT_DER),
                               &cert),
            CKR_OK);
  EXPECT_EQ(text(*cert, CKA_CERT_FILE), "cert00");
  EXPECT_EQ(number(*cert, CKA_KEY_SPEC), 0U);
}

TEST_F(ContainerStoreTest, ANameLongerThanTheMapKeepsIsRefused) {
  EXPECT_EQ(objects->create_container(std::string(40, 'n')), CKR_ATTRIBUTE_VALUE_INVALID);
  EXPECT_EQ(file("cmapfile"), bytes(688, 0));
  ASSERT_EQ(objects->create_container(std::string(39, 'n')), CKR_OK);
  reopen();
  CK_ULONG length = 0;
  ASSERT_EQ(objects->enum_containers(nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 40U);  // the whole name and its zero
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
