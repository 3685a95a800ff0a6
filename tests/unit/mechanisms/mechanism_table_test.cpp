/*
 * Checks pkcs11_mechanism_mgr, filled in SetUp before each test, against mechanism_rows. The list
 * call must return each row's type once and in row order, and a short buffer must get only the
 * count. Info calls report each row's key sizes and flags, and CKR_MECHANISM_INVALID for a type
 * outside the table.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <set>
#include <vector>

#include "pkcs11/mechanisms/pkcs11_mechanism_mgr.h"
#include "pkcs11/mechanisms/pkcs11_mechanism_table.h"

namespace vt {
namespace {

class mechanism_table : public ::testing::Test {
 protected:
  // fill must succeed before any query, and the assert in SetUp stops the test if it does not.
  void SetUp() override { ASSERT_EQ(table.fill(), CKR_OK); }
  pkcs11_mechanism_mgr table;
};

TEST_F(mechanism_table, lists_every_row_once_in_table_order) {
  const auto rows = mechanism_rows();
  CK_ULONG n = 0;
  ASSERT_EQ(table.get_mechanism_list(nullptr, &n), CKR_OK);
  ASSERT_EQ(n, rows.size());
  std::vector<CK_MECHANISM_TYPE> list(n);
  ASSERT_EQ(table.get_mechanism_list(list.data(), &n), CKR_OK);
  for (std::size_t i = 0; i < rows.size(); ++i) EXPECT_EQ(list[i], rows[i].type) << i;
  // Equal set and list sizes mean no type repeats.
  EXPECT_EQ(std::set<CK_MECHANISM_TYPE>(list.begin(), list.end()).size(), list.size());
  // Not sorted by type: the first rows are the order applications have seen.
  EXPECT_EQ(std::vector(list.begin(), list.begin() + 4),
            (std::vector<CK_MECHANISM_TYPE>{CKM_RSA_PKCS_KEY_PAIR_GEN, CKM_RSA_PKCS, CKM_RSA_X_509, CKM_SHA1_RSA_PKCS}));
  EXPECT_EQ(list.back(), CKM_ECDSA_SHA512);
}

// One slot short gives CKR_BUFFER_TOO_SMALL with the needed count in n. The unchanged 0xDEAD fill
// shows nothing was written.
TEST_F(mechanism_table, short_list_gets_the_count_and_nothing_written) {
  const CK_ULONG size = static_cast<CK_ULONG>(mechanism_rows().size());
  std::vector<CK_MECHANISM_TYPE> list(size - 1, 0xDEAD);
  CK_ULONG n = size - 1;
  EXPECT_EQ(table.get_mechanism_list(list.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, size);
  EXPECT_EQ(list, std::vector<CK_MECHANISM_TYPE>(size - 1, 0xDEAD));
}

// Sizes follow each row's own units: AES key gen 16 to 32, DES and SHA-384 as 64, 192 and 384, RSA
// 1024 to 2048, RC2 1 to 1024. Some flags are written as raw values and compared as they are.
TEST_F(mechanism_table, info_reports_sizes_and_flags) {
  struct row {
    CK_MECHANISM_TYPE type;
    CK_RV rv;
    CK_ULONG min, max;
    CK_FLAGS flags;
  };
  const std::array rows{
      row{CKM_AES_KEY_GEN, CKR_OK, 16, 32, CKF_HW | CKF_GENERATE},
      row{CKM_RC2_ECB, CKR_OK, 1, 1024, 0x300},
      row{CKM_RC2_CBC_PAD, CKR_OK, 1, 1024, 0x300},
      row{CKM_RSA_PKCS, CKR_OK, 1024, 2048, 0x62B01},
      row{CKM_RSA_PKCS_OAEP, CKR_OK, 1024, 2048, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP},
      row{CKM_RSA_PKCS_PSS, CKR_OK, 1024, 2048, CKF_HW | CKF_SIGN | CKF_VERIFY},
      row{CKM_SHA384_HMAC, CKR_OK, 0, 0, 0x2801},
      row{CKM_SHA384, CKR_OK, 384, 384, CKF_HW | CKF_DIGEST},
      row{CKM_DES_ECB, CKR_OK, 64, 64, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT},  // no wrapping with single DES
      row{CKM_DES3_CBC, CKR_OK, 192, 192, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP},
      row{CKM_GENERIC_SECRET_KEY_GEN, CKR_OK, 0, 256, 0x8001},
      row{CKM_ECDSA_SHA224, CKR_MECHANISM_INVALID, 0, 0, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    CK_MECHANISM_INFO info{};
    ASSERT_EQ(table.get_mechanism_info(r.type, info), r.rv);
    // For a type outside the table only the return code is checked.
    if (r.rv != CKR_OK) continue;
    EXPECT_EQ(info.ulMinKeySize, r.min);
    EXPECT_EQ(info.ulMaxKeySize, r.max);
    EXPECT_EQ(info.flags, r.flags);
  }
}

}  // namespace
}  // namespace vt
