#include <algorithm>
#include <array>
#include <optional>

#include "pkcs11/mechanisms/pkcs11_context_factory.h"

#include "pkcs11/mechanisms/pkcs11_algo.h"
#include "pkcs11/mechanisms/pkcs11_bluekey_symetric_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_ecdsa_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_pkcs_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_pkcs_oaep_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_pkcs_pss_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_raw_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_sha_x931_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_x931_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_shaxrsa_pkcs_ctx.h"
#include "pkcs11/mechanisms/pkcs11_mechanism_host.h"
#include "pkcs11/mechanisms/pkcs11_soft_aes_ctx.h"
#include "pkcs11/mechanisms/pkcs11_soft_des3_ctx.h"
#include "pkcs11/mechanisms/pkcs11_soft_des_ctx.h"
#include "pkcs11/mechanisms/pkcs11_soft_hash_ctx.h"
#include "pkcs11/mechanisms/pkcs11_soft_rc2_ctx.h"
#include "pkcs11/mechanisms/pkcs11_soft_rc4_ctx.h"
#include "pkcs11/mechanisms/pkcs11_soft_sha2_hash_ctx.h"
#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

enum class context_class {
  // Card-backed: served by the card key handlers.
  rsa_pkcs, rsa_raw, rsa_oaep, rsa_x931, rsa_sha_x931, rsa_pss, shaxrsa, ecdsa, bluekey,
  // Software.
  aes, des, des3, rc2, rc4, hash, sha2_hash,
};

struct factory_row {
  CK_MECHANISM_TYPE type;
  context_class cls;
  bool fips_refused;             // not approved: refused while the card is in FIPS mode
  std::optional<CK_KEY_TYPE> key_type;  // recorded on a key without one
  bool session_keys_only;        // refused for token keys
};

constexpr std::optional<CK_KEY_TYPE> none;

constexpr factory_row row(CK_MECHANISM_TYPE t, context_class c, bool fips, std::optional<CK_KEY_TYPE> k,
                          bool session_only = false) {
  return {t, c, fips, k, session_only};
}

using enum context_class;
constexpr std::array factory_rows{
    row(CKM_RSA_PKCS_KEY_PAIR_GEN, rsa_pkcs, false, CKK_RSA),
    row(CKM_RSA_PKCS, rsa_pkcs, false, CKK_RSA),
    row(CKM_RSA_X_509, rsa_raw, false, CKK_RSA),
    row(CKM_MD5_RSA_PKCS, shaxrsa, true, CKK_RSA),
    row(CKM_SHA1_RSA_PKCS, shaxrsa, true, CKK_RSA),
    row(CKM_SHA256_RSA_PKCS, shaxrsa, false, CKK_RSA),
    row(CKM_SHA384_RSA_PKCS, shaxrsa, false, CKK_RSA),
    row(CKM_SHA512_RSA_PKCS, shaxrsa, false, CKK_RSA),
    row(CKM_SHA224_RSA_PKCS, shaxrsa, false, CKK_RSA),
    row(CKM_RSA_PKCS_OAEP, rsa_oaep, false, none),
    row(CKM_RSA_X9_31_KEY_PAIR_GEN, rsa_x931, false, CKK_RSA),
    row(CKM_RSA_X9_31, rsa_x931, false, CKK_RSA),
    row(CKM_SHA1_RSA_X9_31, rsa_sha_x931, false, CKK_RSA),
    row(CKM_SHA1_RSA_PKCS_PSS, rsa_pss, false, CKK_RSA),
    row(CKM_SHA256_RSA_PKCS_PSS, rsa_pss, false, CKK_RSA),
    row(CKM_SHA384_RSA_PKCS_PSS, rsa_pss, false, CKK_RSA),
    row(CKM_SHA512_RSA_PKCS_PSS, rsa_pss, false, CKK_RSA),
    row(CKM_SHA224_RSA_PKCS_PSS, rsa_pss, false, CKK_RSA),
    row(CKM_SHA224, sha2_hash, false, none),
    row(CKM_SHA512_224, sha2_hash, false, none),
    row(CKM_SHA512_256, sha2_hash, false, none),
    row(CKM_MD5, hash, true, none),
    row(CKM_MD5_HMAC, hash, true, none),
    row(CKM_SHA_1, hash, true, none),
    row(CKM_SHA_1_HMAC, hash, true, none),
    row(CKM_MD5_KEY_DERIVATION, hash, true, none),
    row(CKM_SHA1_KEY_DERIVATION, hash, true, none),
    row(CKM_SHA256, hash, false, none),
    row(CKM_SHA256_HMAC, hash, false, none),
    row(CKM_SHA384, hash, false, none),
    row(CKM_SHA512, hash, false, none),
    row(CKM_SHA512_HMAC, hash, false, none),
    row(CKM_SHA256_KEY_DERIVATION, hash, false, none),
    row(CKM_SHA512_KEY_DERIVATION, hash, false, none),
    row(CKM_DES_KEY_GEN, des, true, CKK_DES),
    row(CKM_DES_ECB, des, true, CKK_DES),
    row(CKM_DES_CBC, des, true, CKK_DES),
    row(CKM_DES_CBC_PAD, des, true, CKK_DES),
    row(CKM_DES3_KEY_GEN, des3, true, CKK_DES3),
    row(CKM_DES3_ECB, des3, true, CKK_DES3),
    row(CKM_DES3_CBC, des3, true, CKK_DES3),
    row(CKM_DES3_CBC_PAD, des3, true, CKK_DES3),
    row(CKM_AES_KEY_GEN, aes, false, CKK_AES),
    row(CKM_AES_ECB, aes, false, CKK_AES),
    row(CKM_AES_CBC, aes, false, CKK_AES),
    row(CKM_AES_CBC_PAD, aes, false, CKK_AES),
    row(CKM_RC2_KEY_GEN, rc2, false, CKK_RC2, true),
    row(CKM_RC2_ECB, rc2, false, CKK_RC2, true),
    row(CKM_RC2_CBC, rc2, false, CKK_RC2, true),
    row(CKM_RC2_CBC_PAD, rc2, false, CKK_RC2, true),
    row(CKM_RC4_KEY_GEN, rc4, false, CKK_RC4, true),
    row(CKM_RC4, rc4, false, CKK_RC4, true),
    row(CKM_GENERIC_SECRET_KEY_GEN, bluekey, false, CKK_GENERIC_SECRET),
    row(CKM_EC_KEY_PAIR_GEN, ecdsa, false, none),
    row(CKM_ECDSA, ecdsa, false, none),
    row(CKM_ECDSA_SHA1, ecdsa, false, none),
    row(CKM_ECDSA_SHA256, ecdsa, false, none),
    row(CKM_ECDSA_SHA384, ecdsa, false, none),
    row(CKM_ECDSA_SHA512, ecdsa, false, none),
};

std::unique_ptr<pkcs11_key_ctx> make(context_class cls, const CK_MECHANISM& m, std::shared_ptr<pkcs11_object> key,
                                     pkcs11_mechanism_host& host) {
  switch (cls) {
    case aes: return std::make_unique<pkcs11_soft_aes_ctx>(m, std::move(key), &host);
    case des: return std::make_unique<pkcs11_soft_des_ctx>(m, std::move(key), &host);
    case des3: return std::make_unique<pkcs11_soft_des3_ctx>(m, std::move(key), &host);
    case rc2: return std::make_unique<pkcs11_soft_rc2_ctx>(m, std::move(key), &host);
    case rc4: return std::make_unique<pkcs11_soft_rc4_ctx>(m, std::move(key), &host);
    case hash: return std::make_unique<pkcs11_soft_hash_ctx>(m, std::move(key));
    case sha2_hash: return std::make_unique<pkcs11_soft_sha2_hash_ctx>(m, std::move(key));
    case rsa_pkcs: return std::make_unique<pkcs11_hardware_rsa_pkcs_ctx>(m, std::move(key), &host);
    case rsa_raw: return std::make_unique<pkcs11_hardware_rsa_raw_ctx>(m, std::move(key), &host);
    case rsa_oaep: return std::make_unique<pkcs11_hardware_rsa_pkcs_oaep_ctx>(m, std::move(key), &host);
    case rsa_x931: return std::make_unique<pkcs11_hardware_rsa_x931_ctx>(m, std::move(key), &host);
    case rsa_sha_x931: return std::make_unique<pkcs11_hardware_rsa_sha_x931_ctx>(m, std::move(key), &host);
    case rsa_pss: return std::make_unique<pkcs11_hardware_rsa_pkcs_pss_ctx>(m, std::move(key), &host);
    case shaxrsa: return std::make_unique<pkcs11_hardware_shaxrsa_pkcs_ctx>(m, std::move(key), &host);
    case ecdsa: return std::make_unique<pkcs11_hardware_ecdsa_ctx>(m, std::move(key), &host);
    case bluekey: return std::make_unique<pkcs11_bluekey_symetric_ctx>(m, std::move(key), &host);
  }
  return nullptr;
}

bool card_backed(context_class cls) {
  switch (cls) {
    case rsa_pkcs: case rsa_raw: case rsa_oaep: case rsa_x931: case rsa_sha_x931: case rsa_pss: case shaxrsa:
    case ecdsa: case bluekey:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::unique_ptr<pkcs11_key_ctx> create_context(const CK_MECHANISM& mechanism, std::shared_ptr<pkcs11_object> key,
                                               pkcs11_mechanism_host& host) {
  const auto* r = std::ranges::find(factory_rows, mechanism.mechanism, &factory_row::type);
  if (r == factory_rows.end()) return nullptr;
  // The card-backed classes need the token's card keys.
  if (card_backed(r->cls) && host.card_keys() == nullptr) return nullptr;
  if (r->fips_refused) {
    bool fips = true;
    if (host.read_fips_mode(fips) != CKR_OK || fips) return nullptr;
  }
  if (r->session_keys_only && key && key->is_true(CKA_TOKEN)) return nullptr;
  // Keys loaded without a type learn it from their first use; a key that
  // has one keeps it.
  if (r->key_type && key && !key->has_attribute(CKA_KEY_TYPE)) key->set_ulong(CKA_KEY_TYPE, *r->key_type);
  return make(r->cls, mechanism, std::move(key), host);
}

CK_RV check_mechanism_parameter(const CK_MECHANISM& mechanism) {
  // RC2 and RC4 have no block-cipher descriptor, so their parameters pass.
  const pkcs11_algo algo = pkcs11_algo::build(mechanism.mechanism);
  if (algo.kind != pkcs11_algo::block_cipher) return CKR_OK;
  // CBC needs the caller's IV: one made up here would be the same for every
  // message under the key.
  if (algo.chained && mechanism.pParameter == nullptr) return CKR_MECHANISM_PARAM_INVALID;
  if (mechanism.pParameter != nullptr && mechanism.ulParameterLen != algo.block_size)
    return CKR_MECHANISM_PARAM_INVALID;
  return CKR_OK;
}

}  // namespace vt
