#include <array>
#include <memory>

#include "pkcs11/mechanisms/pkcs11_mechanism_mgr.h"

namespace vt {

namespace {

struct table_record {
  CK_MECHANISM_TYPE type;
  CK_ULONG min_size;  // bits, except bytes for AES and the generic secret
  CK_ULONG max_size;
  CK_FLAGS flags;
};

constexpr CK_FLAGS cipher_flags = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP;
constexpr CK_FLAGS sign_verify = CKF_HW | CKF_SIGN | CKF_VERIFY;

// Not sorted by type: the order is what applications see.
constexpr std::array<table_record, pkcs11_mechanism_mgr::table_size> mechanism_table{{
    {CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_RSA_PKCS, 1024, 2048, sign_verify | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP},
    {CKM_RSA_X_509, 1024, 2048, sign_verify | CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_SHA1_RSA_PKCS, 1024, 2048, sign_verify},
    {CKM_RSA_X9_31_KEY_PAIR_GEN, 1024, 2048, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_RSA_X9_31, 1024, 2048, sign_verify},
    {CKM_SHA1_RSA_X9_31, 1024, 2048, sign_verify},
    {CKM_SHA256_RSA_PKCS, 1024, 2048, sign_verify},
    {CKM_SHA384_RSA_PKCS, 1024, 2048, sign_verify},
    {CKM_SHA512_RSA_PKCS, 1024, 2048, sign_verify},
    {CKM_MD5_RSA_PKCS, 1024, 2048, sign_verify},
    {CKM_RSA_PKCS_OAEP, 1024, 2048, CKF_HW | CKF_ENCRYPT | CKF_DECRYPT | CKF_WRAP | CKF_UNWRAP},
    {CKM_RSA_PKCS_PSS, 1024, 2048, sign_verify},
    {CKM_SHA1_RSA_PKCS_PSS, 1024, 2048, sign_verify},
    {CKM_SHA224_RSA_PKCS_PSS, 1024, 2048, sign_verify},
    {CKM_SHA256_RSA_PKCS_PSS, 1024, 2048, sign_verify},
    {CKM_SHA384_RSA_PKCS_PSS, 1024, 2048, sign_verify},
    {CKM_SHA512_RSA_PKCS_PSS, 1024, 2048, sign_verify},
    {CKM_MD5, 128, 128, CKF_HW | CKF_DIGEST},
    {CKM_SHA_1, 160, 160, CKF_HW | CKF_DIGEST},
    {CKM_SHA256, 256, 256, CKF_HW | CKF_DIGEST},
    {CKM_SHA512, 512, 512, CKF_HW | CKF_DIGEST},
    {CKM_DES_KEY_GEN, 64, 64, CKF_HW | CKF_GENERATE},
    {CKM_DES_ECB, 64, 64, cipher_flags},
    {CKM_DES_CBC, 64, 64, cipher_flags},
    {CKM_DES_CBC_PAD, 64, 64, cipher_flags},
    {CKM_DES3_KEY_GEN, 192, 192, CKF_HW | CKF_GENERATE},
    {CKM_DES3_ECB, 192, 192, cipher_flags},
    {CKM_DES3_CBC, 192, 192, cipher_flags},
    {CKM_DES3_CBC_PAD, 192, 192, cipher_flags},
    {CKM_AES_KEY_GEN, 16, 32, CKF_HW | CKF_GENERATE},
    {CKM_AES_ECB, 16, 32, cipher_flags},
    {CKM_AES_CBC, 16, 32, cipher_flags},
    {CKM_AES_CBC_PAD, 16, 32, cipher_flags},
    {CKM_RC2_KEY_GEN, 8, 1024, CKF_GENERATE},
    {CKM_RC2_ECB, 1, 1024, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_RC2_CBC, 1, 1024, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_RC4_KEY_GEN, 8, 2048, CKF_GENERATE},
    {CKM_RC4, 8, 2048, CKF_ENCRYPT | CKF_DECRYPT},
    {CKM_MD5_KEY_DERIVATION, 128, 128, CKF_HW | CKF_DERIVE},
    {CKM_SHA1_KEY_DERIVATION, 160, 160, CKF_HW | CKF_DERIVE},
    {CKM_SHA256_KEY_DERIVATION, 256, 256, CKF_HW | CKF_DERIVE},
    {CKM_SHA512_KEY_DERIVATION, 512, 512, CKF_HW | CKF_DERIVE},
    {CKM_MD5_HMAC, 0, 0, sign_verify},
    {CKM_SHA_1_HMAC, 0, 0, sign_verify},
    {CKM_SHA256_HMAC, 0, 0, sign_verify},
    {CKM_SHA384_HMAC, 0, 0, sign_verify},
    {CKM_SHA512_HMAC, 0, 0, sign_verify},
    {CKM_GENERIC_SECRET_KEY_GEN, 0, 256, CKF_HW | CKF_GENERATE},
    {CKM_EC_KEY_PAIR_GEN, 256, 521, CKF_HW | CKF_GENERATE_KEY_PAIR},
    {CKM_ECDSA, 256, 521, sign_verify},
    {CKM_ECDSA_SHA1, 256, 521, sign_verify},
    {CKM_ECDSA_SHA256, 256, 521, sign_verify},
    {CKM_ECDSA_SHA384, 256, 521, sign_verify},
    {CKM_ECDSA_SHA512, 256, 521, sign_verify},
}};

}  // namespace

CK_RV pkcs11_mechanism_mgr::fill() {
  for (const auto& r : mechanism_table)
    entries_.append(std::make_unique<pkcs11_mechanism>(r.type, r.min_size, r.max_size, r.flags));
  return CKR_OK;
}

CK_RV pkcs11_mechanism_mgr::get_mechanism_list(CK_MECHANISM_TYPE_PTR list, CK_ULONG_PTR ulCount) const {
  if (ulCount == nullptr) return CKR_ARGUMENTS_BAD;
  const auto n = static_cast<CK_ULONG>(entries_.size());
  if (list == nullptr) {
    *ulCount = n;
    return CKR_OK;
  }
  const CK_ULONG room = *ulCount;
  *ulCount = n;
  if (room < n) return CKR_BUFFER_TOO_SMALL;
  for (const auto& entry : entries_) *list++ = entry.type;
  return CKR_OK;
}

CK_RV pkcs11_mechanism_mgr::get_mechanism_info(CK_MECHANISM_TYPE type, CK_MECHANISM_INFO& info) const {
  const auto* entry = entries_.find_if([type](const pkcs11_mechanism& m) { return m.type == type; });
  if (entry == nullptr) return CKR_MECHANISM_INVALID;
  info.ulMinKeySize = entry->ulMinKeySize;
  info.ulMaxKeySize = entry->ulMaxKeySize;
  info.flags = entry->flags;
  return CKR_OK;
}

}  // namespace vt
