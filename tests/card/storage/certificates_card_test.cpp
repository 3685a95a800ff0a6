// Certificate files of containers and the ten standalone certificate files.
#include "store_fixture.h"

namespace vt::test {
namespace {

// Every test builds on StoreTest with one container added, so index 0 is valid.
class CertificateTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    add_containers(1, "owner");
  }
};

TEST_F(CertificateTest, ContainerCertificateRoundTripReplacementAndDeletion) {
  // A 1500-byte certificate, large enough that the round trip cannot rely on a small file.
  const bytes big = pattern(1500, 3);
  ASSERT_EQ(store->store_container_certificate(0, layout::KEY_SPEC_SIGNATURE, big), CARD_OK);
  bytes der;
  ASSERT_EQ(store->read_container_certificate(0, layout::KEY_SPEC_SIGNATURE, der), CARD_OK);
  EXPECT_EQ(der, big);
  container_info_record info;
  ASSERT_EQ(store->read_container_info_record(0, info), CARD_OK);
  EXPECT_TRUE(info.has_cert(layout::KEY_SPEC_SIGNATURE));
  EXPECT_FALSE(info.has_cert(layout::KEY_SPEC_EXCHANGE));
  // Until the writer gives it its own flags, the new certificate is trusted
  // by no one, though a former one in its place was.
  EXPECT_EQ(info.certificate(layout::KEY_SPEC_SIGNATURE).flags & CERT_FLAG_TRUSTED, 0u);
  // The test sets the trust flag itself and writes it back. The replacement below then lands in a
  // slot whose certificate was trusted.
  info.certificate(layout::KEY_SPEC_SIGNATURE).flags |= CERT_FLAG_TRUSTED;
  ASSERT_EQ(store->write_container_info_record(0, info), CARD_OK);

  // A shorter certificate in its place reads back without the old tail.
  const bytes small = pattern(700, 9);
  // The 700-byte replacement reads back as exactly 700 bytes, not the 1500 stored before.
  ASSERT_EQ(store->store_container_certificate(0, layout::KEY_SPEC_SIGNATURE, small), CARD_OK);
  ASSERT_EQ(store->read_container_certificate(0, layout::KEY_SPEC_SIGNATURE, der), CARD_OK);
  EXPECT_EQ(der, small);
  // The reader's limit caps what comes back.
  ASSERT_EQ(store->read_container_certificate(0, layout::KEY_SPEC_SIGNATURE, der, 100), CARD_OK);
  EXPECT_EQ(der, part(small, 0, 100));

  ASSERT_EQ(store->delete_container_certificate(0, layout::KEY_SPEC_SIGNATURE), CARD_OK);
  // Deletion removes the signature certificate file of container 0 and clears its presence in the
  // info record. A later read reports the file as not found.
  EXPECT_FALSE(exists("ksc00"));
  ASSERT_EQ(store->read_container_info_record(0, info), CARD_OK);
  EXPECT_FALSE(info.has_cert(layout::KEY_SPEC_SIGNATURE));
  EXPECT_EQ(store->read_container_certificate(0, layout::KEY_SPEC_SIGNATURE, der), SW_FILE_NOT_FOUND);

  // Index 8 and key spec 3 are both rejected with the same code.
  EXPECT_EQ(store->store_container_certificate(8, 1, small), 0x80100030U);
  EXPECT_EQ(store->store_container_certificate(0, 3, small), 0x80100030U);
}

TEST_F(CertificateTest, DeletingAContainersCertificatesAcceptsMissingFiles) {
  ASSERT_EQ(store->store_container_certificate(0, layout::KEY_SPEC_EXCHANGE, pattern(40)), CARD_OK);
  ASSERT_EQ(store->delete_container_certificates(0), CARD_OK);
  EXPECT_FALSE(exists("kxc00"));
  // A second delete, with no certificate files left, still succeeds.
  EXPECT_EQ(store->delete_container_certificates(0), CARD_OK);
}

TEST_F(CertificateTest, StandaloneCertificatesUseTenNumberedFiles) {
  std::string name;
  for (int n = 0; n < 10; ++n) {
    // Each store takes the lowest free number, so ten stores give names 0 to 9 in order.
    ASSERT_EQ(store->store_standalone_certificate(pattern(200, static_cast<std::uint8_t>(n)), name), CARD_OK);
    EXPECT_EQ(name, layout::standalone_cert_name(static_cast<std::size_t>(n)));
  }
  // With all ten numbers taken, an eleventh store fails and the output name is emptied.
  EXPECT_EQ(store->store_standalone_certificate(pattern(200), name), SW_FILE_EXISTS);
  EXPECT_EQ(name, "");

  std::string names;
  ASSERT_EQ(store->list_standalone_certificates(names), CARD_OK);
  std::string expected;
  // The listing is each name followed by a NUL, in number order.
  for (int n = 0; n < 10; ++n) expected += layout::standalone_cert_name(static_cast<std::size_t>(n)) + '\0';
  EXPECT_EQ(names, expected);
  EXPECT_EQ(file("cert04"), pattern(200, 4));

  // A freed number is taken again first.
  ASSERT_EQ(store->delete_named_file("cert03"), CARD_OK);
  ASSERT_EQ(store->list_standalone_certificates(names), CARD_OK);
  EXPECT_EQ(names.find("cert03"), std::string::npos);
  // The freed number 03 is reused before any higher one.
  ASSERT_EQ(store->store_standalone_certificate(pattern(10), name), CARD_OK);
  EXPECT_EQ(name, "cert03");
}

}  // namespace
}  // namespace vt::test
