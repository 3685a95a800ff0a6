// Searches through the module: batches, a cursor whose object goes away,
// labels read from the card, visibility by login, and objects that a logout
// or a closing session takes away.
#include <algorithm>

#include "objects_fixture.h"

namespace vt::test {
namespace {

TEST_F(ObjectsTest, FiveMatchesComeInBatchesOfTwo) {
  for (int i = 0; i < 5; ++i) create(data_object("five", std::to_string(i), false));
  tmpl t = tmpl().text(CKA_LABEL, "five");
  ASSERT_EQ(f->C_FindObjectsInit(session, t.data(), t.size()), CKR_OK);
  CK_OBJECT_HANDLE batch[2];
  std::vector<CK_ULONG> counts;
  for (int i = 0; i < 4; ++i) {
    CK_ULONG n = 99;
    ASSERT_EQ(f->C_FindObjects(session, batch, 2, &n), CKR_OK);
    counts.push_back(n);
  }
  EXPECT_EQ(counts, (std::vector<CK_ULONG>{2, 2, 1, 0}));
  EXPECT_EQ(f->C_FindObjectsFinal(session), CKR_OK);
  CK_ULONG n = 0;
  EXPECT_EQ(f->C_FindObjects(session, batch, 2, &n), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(ObjectsTest, ASearchWhoseNextObjectIsDestroyedGoesOnWithTheRest) {
  std::vector<CK_OBJECT_HANDLE> made;
  for (int i = 0; i < 5; ++i) made.push_back(create(data_object("c", "v", false)));
  tmpl t = tmpl().text(CKA_LABEL, "c");
  ASSERT_EQ(f->C_FindObjectsInit(session, t.data(), t.size()), CKR_OK);
  CK_OBJECT_HANDLE batch[2];
  CK_ULONG n = 0;
  ASSERT_EQ(f->C_FindObjects(session, batch, 2, &n), CKR_OK);
  ASSERT_EQ(n, 2U);
  ASSERT_EQ(f->C_DestroyObject(session, made[2]), CKR_OK);  // the next one to examine
  ASSERT_EQ(f->C_FindObjects(session, batch, 2, &n), CKR_OK);
  EXPECT_EQ(std::vector<CK_OBJECT_HANDLE>(batch, batch + n), (std::vector<CK_OBJECT_HANDLE>{made[3], made[4]}));
  ASSERT_EQ(f->C_FindObjects(session, batch, 2, &n), CKR_OK);
  EXPECT_EQ(n, 0U);
}

TEST_F(ObjectsTest, ALabelReadFromTheCardWithItsTerminatingZeroIsFoundWithoutIt) {
  user_login();
  const CK_OBJECT_HANDLE cert = create(certificate({0x61}));
  const std::string name = text(cert, CKA_CONTAINER_NAME);
  ASSERT_FALSE(name.empty());
  ASSERT_EQ(m->M_ReloadObjects(session), CKR_OK);
  // A certificate stored without a label is named after its container,
  // with the terminating zero.
  const auto found = find(tmpl().text(CKA_LABEL, name));
  ASSERT_EQ(found.size(), 1U);
  EXPECT_EQ(text(found[0], CKA_LABEL), name + '\0');
  // Matching on the value reads it from the card first.
  EXPECT_EQ(find(tmpl().bytes(CKA_VALUE, CERT_DER)).size(), 1U);
  EXPECT_TRUE(find(tmpl().bytes(CKA_VALUE, CERT_NO_CN_DER)).empty());
}

TEST_F(ObjectsTest, PrivateObjectsShowOnlyAfterLogin) {
  user_login();
  create(data_object("public", "p"));
  create(data_object("private", "s", true, true));
  ASSERT_EQ(f->C_Logout(session), CKR_OK);

  const auto before = find(tmpl());
  ASSERT_EQ(before.size(), 1U);
  EXPECT_EQ(text(before[0], CKA_LABEL), "public");
  user_login();
  const auto after = find(tmpl());
  ASSERT_EQ(after.size(), 2U);
  EXPECT_EQ(after[0], before[0]);  // the public object was not loaded a second time
  EXPECT_EQ(text(after[1], CKA_VALUE), "s");
}

// Session objects live as long as their session; a logout ends the private
// ones, of every class, and leaves the public ones, of every class.
TEST_F(ObjectsTest, SessionObjectsGoWithTheirSessionAndPrivateOnesWithTheLogout) {
  user_login();
  const CK_SESSION_HANDLE other = open(slot);
  create(data_object("mine", "1", false), other);
  create(data_object("kept", "2", false));
  create(data_object("secret", "3", false, true));
  tmpl key = rsa_private_key({0x71});  // private by default
  key.flag(CKA_TOKEN, false);
  create(key);
  tmpl cert = certificate({0x72});
  cert.flag(CKA_TOKEN, false).text(CKA_LABEL, "kept cert");
  create(cert);
  EXPECT_EQ(find(tmpl()).size(), 5U);

  ASSERT_EQ(f->C_CloseSession(other), CKR_OK);
  EXPECT_EQ(find(tmpl()).size(), 4U);
  ASSERT_EQ(f->C_Logout(session), CKR_OK);
  std::vector<std::string> left;
  for (const CK_OBJECT_HANDLE h : find(tmpl())) left.push_back(text(h, CKA_LABEL));
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left, (std::vector<std::string>{"kept", "kept cert"}));
  user_login();
  EXPECT_EQ(find(tmpl()).size(), 2U) << "the private ones do not come back";
}

}  // namespace
}  // namespace vt::test
