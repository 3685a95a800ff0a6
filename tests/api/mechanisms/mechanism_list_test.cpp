#include "tests/api/mechanisms/mechanism_fixture.h"

namespace vt::test {
namespace {

TEST_F(MechanismTest, MechanismListAndInfoWithoutCardContact) {
  token->clear_counters();
  CK_ULONG n = 0;
  ASSERT_EQ(f->C_GetMechanismList(slot, nullptr, &n), CKR_OK);
  ASSERT_EQ(n, 55u);
  std::vector<CK_MECHANISM_TYPE> list(54);
  n = 54;
  EXPECT_EQ(f->C_GetMechanismList(slot, list.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 55u);
  list.resize(55);
  ASSERT_EQ(f->C_GetMechanismList(slot, list.data(), &n), CKR_OK);
  EXPECT_EQ(list.front(), CKM_RSA_PKCS_KEY_PAIR_GEN);
  EXPECT_EQ(list[10], CKM_MD5_RSA_PKCS);
  EXPECT_EQ(list.back(), CKM_ECDSA_SHA512);

  CK_MECHANISM_INFO info{};
  ASSERT_EQ(f->C_GetMechanismInfo(slot, CKM_AES_KEY_GEN, &info), CKR_OK);
  EXPECT_EQ(info.ulMinKeySize, 16u);
  EXPECT_EQ(info.ulMaxKeySize, 32u);
  ASSERT_EQ(f->C_GetMechanismInfo(slot, CKM_RC2_ECB, &info), CKR_OK);
  EXPECT_EQ(info.flags, 0x300u);
  EXPECT_EQ(f->C_GetMechanismInfo(slot, CKM_RSA_PKCS_PSS, &info), CKR_OK);
  EXPECT_EQ(token->exchanges(), 0u);

  EXPECT_EQ(f->C_GetMechanismList(slot + 7, nullptr, &n), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(f->C_GetMechanismInfo(slot + 7, CKM_AES_ECB, &info), CKR_SLOT_ID_INVALID);
}

}  // namespace
}  // namespace vt::test
