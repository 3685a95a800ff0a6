// Containers through the module's extensions, and a key with its certificate
// and a private data object kept across a restart.
#include <algorithm>
#include <cstring>

#include "objects_fixture.h"

namespace vt::test {
namespace {

TEST_F(ObjectsTest, ContainerExtensions) {
  // Up to eight containers, made by the user; a name is taken once, also
  // one made before the module was loaded.
  user_login();
  // Eight names c0 to c7 fill every container place, so a ninth call is refused with
  // CKR_DEVICE_MEMORY.
  for (int i = 0; i < 8; ++i) ASSERT_EQ(m->M_CreateContainer(session, ("c" + std::to_string(i)).c_str()), CKR_OK);
  EXPECT_EQ(m->M_CreateContainer(session, "c8"), CKR_DEVICE_MEMORY);
  // The names outlive a restart, so c2 is still taken afterwards.
  restart();
  user_login();
  EXPECT_EQ(m->M_CreateContainer(session, "c2"), VR_CONTAINER_EXISTS);
  EXPECT_EQ(m->M_CreateContainer(session, nullptr), CKR_ARGUMENTS_BAD);

  CK_ULONG length = 0;
  // A null buffer asks only for the length: each name such as "c0" plus its terminating zero takes
  // 3 bytes, so 8 names need 24.
  ASSERT_EQ(m->M_EnumContainer(session, nullptr, &length), CKR_OK);
  EXPECT_EQ(length, 8U * 3);
  std::vector<CK_BYTE> names(length);
  // The claimed 5 bytes are too few, and the call writes back the 24 it needs, which the next call
  // then passes as the buffer size.
  length = 5;
  EXPECT_EQ(m->M_EnumContainer(session, names.data(), &length), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(length, 24U);
  ASSERT_EQ(m->M_EnumContainer(session, names.data(), &length), CKR_OK);
  // The names come back packed one after another, each ended by a zero byte.
  EXPECT_EQ(std::string(names.begin(), names.begin() + 6), std::string("c0\0c1\0", 6));

  // The outputs start at 1, so a sum of 0 shows that the call wrote every one of them.
  CK_ULONG sign_bits = 1, exchange_bits = 1;
  CK_BYTE sign_cert = 1, exchange_cert = 1;
  ASSERT_EQ(m->M_GetContainerInfo(session, "c5", 0, &sign_bits, &exchange_bits, &sign_cert, &exchange_cert), CKR_OK);
  EXPECT_EQ(sign_bits + exchange_bits + sign_cert + exchange_cert, 0U);
  EXPECT_EQ(m->M_GetContainerInfo(session, "none", 0, &sign_bits, &exchange_bits, &sign_cert, &exchange_cert),
            VR_NO_SUCH_CONTAINER);

  ASSERT_EQ(m->M_DeleteContainer(session, "c5"), CKR_OK);
  EXPECT_EQ(m->M_GetContainerInfo(session, "c5", 0, &sign_bits, &exchange_bits, &sign_cert, &exchange_cert),
            VR_NO_SUCH_CONTAINER);
  // Deleting c5 left seven containers, so a new name fits under the limit of eight again.
  ASSERT_EQ(m->M_CreateContainer(session, "c8"), CKR_OK);  // the freed slot
}

TEST_F(ObjectsTest, AKeyItsCertificateAndAPrivateDataObjectAreKeptAcrossARestart) {
  user_login();
  const std::string payload = "the content of a file, kept private";
  create(data_object("D", payload, true, true));
  create(rsa_private_key({0x01}));
  create(certificate({0x01}));

  // Two rounds show the objects survive more than one restart, not just the first.
  for (int round = 0; round < 2; ++round) {
    restart();
    user_login();
    const auto data = find(tmpl().ulong(CKA_CLASS, CKO_DATA).text(CKA_LABEL, "D"));
    ASSERT_EQ(data.size(), 1U) << round;
    EXPECT_EQ(text(data[0], CKA_VALUE), payload);
    const auto certs = find(of_class(CKO_CERTIFICATE));
    ASSERT_EQ(certs.size(), 1U);
    EXPECT_EQ(attribute(certs[0], CKA_SUBJECT), CERT_SUBJECT);
    for (const CK_OBJECT_CLASS cls : {CKO_PUBLIC_KEY, CKO_PRIVATE_KEY}) {
      const auto keys = find(tmpl().ulong(CKA_CLASS, cls).bytes(CKA_ID, {0x01}));
      ASSERT_EQ(keys.size(), 1U) << cls;
      EXPECT_EQ(attribute(keys[0], CKA_MODULUS), RSA_N) << cls;
    }
  }

  // Without a login the private data object and the private key are hidden.
  ASSERT_EQ(f->C_Logout(session), CKR_OK);
  std::vector<CK_OBJECT_CLASS> classes;
  for (const CK_OBJECT_HANDLE h : find(tmpl())) {
    const bytes value = attribute(h, CKA_CLASS);
    CK_OBJECT_CLASS cls = 0;
    // At most sizeof cls bytes are copied, so a shorter value leaves the upper bytes zero and a
    // longer one is cut off.
    std::memcpy(&cls, value.data(), std::min(value.size(), sizeof cls));
    classes.push_back(cls);
  }
  // Sorting makes the check independent of the order find returns handles in.
  std::sort(classes.begin(), classes.end());
  EXPECT_EQ(classes, (std::vector<CK_OBJECT_CLASS>{CKO_CERTIFICATE, CKO_PUBLIC_KEY}));

  user_login();
  const auto data = find(tmpl().ulong(CKA_CLASS, CKO_DATA).text(CKA_LABEL, "D"));
  ASSERT_EQ(data.size(), 1U);
  ASSERT_EQ(f->C_DestroyObject(session, data[0]), CKR_OK);
  restart();
  user_login();
  EXPECT_TRUE(find(of_class(CKO_DATA)).empty());
  // The key pair and the certificate sharing ID 0x01 are all still there after the data object is
  // gone.
  EXPECT_EQ(find(tmpl().bytes(CKA_ID, {0x01})).size(), 3U);
}

}  // namespace
}  // namespace vt::test
