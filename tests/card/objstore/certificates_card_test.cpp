// Standalone certificates and the attributes a certificate gives its object.
#include "objstore_fixture.h"

namespace vt::test {
namespace {

using CertificateStoreTest = ObjectStoreTest;

// No CKA_ID and an empty label: nothing to bind the certificate to.
tmpl loose_certificate(const bytes& der) {
  return tmpl().ulong(CKA_CERTIFICATE_TYPE, CKC_X_509).bytes(CKA_SUBJECT, CERT_SUBJECT).bytes(CKA_VALUE, der);
}

std::string date(const bytes& d) { return {d.begin(), d.end()}; }

TEST_F(CertificateStoreTest, AStandaloneCertificateComesBackWithItsParsedFields) {
  std::shared_ptr<pkcs11_object> stored;
  // The file is the store's to choose: a name in the template is not followed.
  ASSERT_EQ(store_token_object(CKO_CERTIFICATE, loose_certificate(CERT_DER).text(CKA_CERT_FILE, "cmapfile"), &stored),
            CKR_OK);
  EXPECT_EQ(text(*stored, CKA_CERT_FILE), "cert00");
  EXPECT_EQ(number(*stored, CKA_KEY_SPEC), 0U);
  EXPECT_EQ(file("cert00"), CERT_DER);
  EXPECT_EQ(file("cmapfile"), bytes(688, 0));

  const auto loaded = reloaded(CKO_CERTIFICATE);
  ASSERT_EQ(loaded.size(), 1U);
  pkcs11_object& c = *loaded[0];
  EXPECT_FALSE(c.has_attribute(CKA_VALUE));
  ASSERT_EQ(objects->complete_object(c), CKR_OK);
  EXPECT_EQ(value(c, CKA_VALUE), CERT_DER);
  EXPECT_EQ(number(c, CKA_CERTIFICATE_TYPE), CKC_X_509);
  EXPECT_EQ(value(c, CKA_SUBJECT), CERT_SUBJECT);
  EXPECT_EQ(value(c, CKA_ISSUER), CERT_SUBJECT);
  EXPECT_EQ(value(c, CKA_SERIAL_NUMBER), CERT_SERIAL);
  EXPECT_EQ(date(value(c, CKA_START_DATE)), "20160305");
  EXPECT_EQ(date(value(c, CKA_END_DATE)), "20360305");
  EXPECT_EQ(text(c, CKA_LABEL), "Object Test");  // the subject's commonName
}

TEST_F(CertificateStoreTest, WithoutACommonNameTheFirstSubjectAttributeNamesIt) {
  ASSERT_EQ(store_token_object(CKO_CERTIFICATE, loose_certificate(CERT_NO_CN_DER)), CKR_OK);
  auto loaded = reloaded(CKO_CERTIFICATE);
  ASSERT_EQ(loaded.size(), 1U);
  ASSERT_EQ(objects->complete_object(*loaded[0]), CKR_OK);
  EXPECT_EQ(text(*loaded[0], CKA_LABEL), "No Common Name Ltd");
  EXPECT_EQ(date(value(*loaded[0], CKA_START_DATE)), "20200102");

  // Bytes that are no certificate are kept and add nothing.
  ASSERT_EQ(store_token_object(CKO_CERTIFICATE, loose_certificate(bytes(40, 0x30))), CKR_OK);
  loaded = reloaded(CKO_CERTIFICATE);
  ASSERT_EQ(loaded.size(), 2U);
  ASSERT_EQ(objects->complete_object(*loaded[1]), CKR_OK);
  EXPECT_EQ(value(*loaded[1], CKA_VALUE), bytes(40, 0x30));
  EXPECT_FALSE(loaded[1]->has_attribute(CKA_SERIAL_NUMBER));
}

TEST_F(CertificateStoreTest, AnUpdateRewritesTheCertificatesOwnFile) {
  std::shared_ptr<pkcs11_object> stored;
  ASSERT_EQ(store_token_object(CKO_CERTIFICATE, loose_certificate(CERT_DER), &stored), CKR_OK);
  stored->set_attribute(CKA_VALUE, CERT_NO_CN_DER.data(), static_cast<CK_ULONG>(CERT_NO_CN_DER.size()));
  ASSERT_EQ(objects->update_stored_object(*stored), CKR_OK);
  EXPECT_EQ(file("cert00"), CERT_NO_CN_DER);  // shorter than before, read back whole
  EXPECT_FALSE(exists("cert01"));
}

}  // namespace
}  // namespace vt::test
