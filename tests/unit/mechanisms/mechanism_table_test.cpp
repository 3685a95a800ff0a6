#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "pkcs11/mechanisms/pkcs11_mechanism_mgr.h"

namespace vt {
namespace {

class mechanism_table : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(table.fill(), CKR_OK); }
  pkcs11_mechanism_mgr table;
};

TEST_F(mechanism_table, lists_the_55_mechanisms_in_table_order) {
  const std::vector<CK_MECHANISM_TYPE> expected{
      CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS, CKM_RSA_X_509, CKM_SHA1_RSA_PKCS, CKM_RSA_X9_31_KEY_PAIR_GEN,
      CKM_RSA_X9_31, CKM_SHA1_RSA_X9_31, CKM_SHA256_RSA_PKCS, CKM_SHA384_RSA_PKCS, CKM_SHA512_RSA_PKCS,
      CKM_MD5_RSA_PKCS, CKM_RSA_PKCS_OAEP, CKM_RSA_PKCS_PSS, CKM_SHA1_RSA_PKCS_PSS, CKM_SHA224_RSA_PKCS_PSS,
      CKM_SHA256_RSA_PKCS_PSS, CKM_SHA384_RSA_PKCS_PSS, CKM_SHA512_RSA_PKCS_PSS, CKM_MD5, CKM_SHA_1, CKM_SHA256, CKM_SHA512, CKM_DES_KEY_GEN, CKM_DES_ECB, CKM_DES_CBC,
      CKM_DES_CBC_PAD, CKM_DES3_KEY_GEN, CKM_DES3_ECB, CKM_DES3_CBC, CKM_DES3_CBC_PAD, CKM_AES_KEY_GEN,
      CKM_AES_ECB, CKM_AES_CBC, CKM_AES_CBC_PAD, CKM_RC2_KEY_GEN, CKM_RC2_ECB, CKM_RC2_CBC, CKM_RC4_KEY_GEN,
      CKM_RC4, CKM_MD5_KEY_DERIVATION, CKM_SHA1_KEY_DERIVATION, CKM_SHA256_KEY_DERIVATION,
      CKM_SHA512_KEY_DERIVATION, CKM_MD5_HMAC, CKM_SHA_1_HMAC, CKM_SHA256_HMAC, CKM_SHA384_HMAC, CKM_SHA512_HMAC,
      CKM_GENERIC_SECRET_KEY_GEN, CKM_EC_KEY_PAIR_GEN, CKM_ECDSA, CKM_ECDSA_SHA1, CKM_ECDSA_SHA256,
      CKM_ECDSA_SHA384, CKM_ECDSA_SHA512};

  CK_ULONG n = 0;
  ASSERT_EQ(table.get_mechanism_list(nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 55u);

  std::vector<CK_MECHANISM_TYPE> list(55);
  ASSERT_EQ(table.get_mechanism_list(list.data(), &n), CKR_OK);
  EXPECT_EQ(list, expected);
}

TEST_F(mechanism_table, short_list_gets_the_count_and_nothing_written) {
  std::vector<CK_MECHANISM_TYPE> list(54, 0xDEAD);
  CK_ULONG n = 54;
  EXPECT_EQ(table.get_mechanism_list(list.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 55u);
  EXPECT_EQ(list, std::vector<CK_MECHANISM_TYPE>(54, 0xDEAD));
}

TEST_F(mechanism_table, info_reports_sizes_and_flags_of_advertised_mechanisms_only) {
  struct row {
    CK_MECHANISM_TYPE type;
    CK_RV rv;
    CK_ULONG min, max;
    CK_FLAGS flags;
  };
  const std::array rows{
      row{CKM_AES_KEY_GEN, CKR_OK, 16, 32, CKF_HW | CKF_GENERATE},
      row{CKM_RC2_ECB, CKR_OK, 1, 1024, 0x300},
      row{CKM_RSA_PKCS, CKR_OK, 1024, 2048, 0x62B01},
      row{CKM_SHA384_HMAC, CKR_OK, 0, 0, 0x2801},
      row{CKM_GENERIC_SECRET_KEY_GEN, CKR_OK, 0, 256, 0x8001},
      // Accepted by the factory but not advertised.
      row{CKM_RSA_PKCS_OAEP, CKR_OK, 1024, 2048, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP},
      row{CKM_RSA_PKCS_PSS, CKR_OK, 1024, 2048, CKF_HW | CKF_SIGN | CKF_VERIFY},
      row{CKM_SHA384, CKR_MECHANISM_INVALID, 0, 0, 0},
      row{CKM_RC2_CBC_PAD, CKR_MECHANISM_INVALID, 0, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    CK_MECHANISM_INFO info{};
    ASSERT_EQ(table.get_mechanism_info(r.type, info), r.rv);
    if (r.rv != CKR_OK) continue;
    EXPECT_EQ(info.ulMinKeySize, r.min);
    EXPECT_EQ(info.ulMaxKeySize, r.max);
    EXPECT_EQ(info.flags, r.flags);
  }
}

}  // namespace
}  // namespace vt
