/*
 * Defines the module's mechanism table as one constexpr array of rows. Each row holds a type, its
 * key size range, its info flags and a served_by bundle naming the context maker and the
 * conditions it is made under. Named flag sets and served_by constants keep each row to one line,
 * and make<Context> gives every context class the same context_maker signature. mechanism_rows
 * hands out the array in list order for the manager, and find_mechanism looks up a type for the
 * factory.
 */
#include "pkcs11/mechanisms/pkcs11_mechanism_table.h"

#include <algorithm>
#include <array>
#include <type_traits>

#include "pkcs11/mechanisms/pkcs11_bluekey_symetric_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_ecdsa_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_pkcs_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_pkcs_oaep_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_pkcs_pss_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_raw_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_sha_x931_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_rsa_x931_ctx.h"
#include "pkcs11/mechanisms/pkcs11_hardware_shaxrsa_pkcs_ctx.h"
#include "pkcs11/mechanisms/pkcs11_soft_aes_ctx.h"
#include "pkcs11/mechanisms/pkcs11_soft_des3_ctx.h"
#include "pkcs11/mechanisms/pkcs11_soft_des_ctx.h"
#include "pkcs11/mechanisms/pkcs11_soft_hash_ctx.h"
#include "pkcs11/mechanisms/pkcs11_soft_rc2_ctx.h"
#include "pkcs11/mechanisms/pkcs11_soft_rc4_ctx.h"
#include "pkcs11/mechanisms/pkcs11_soft_sha2_hash_ctx.h"

namespace vt {

// Maps a use to the CKF_ bit a row's flags must hold for it; for example, mechanism_use::wrap
// gives CKF_WRAP, which the CKM_AES_CBC row carries and the CKM_DES_CBC row does not.
CK_FLAGS flag_of(mechanism_use use) {
  switch (use) {
    case mechanism_use::encrypt: return CKF_ENCRYPT;
    case mechanism_use::decrypt: return CKF_DECRYPT;
    case mechanism_use::digest: return CKF_DIGEST;
    case mechanism_use::sign: return CKF_SIGN;
    case mechanism_use::verify: return CKF_VERIFY;
    case mechanism_use::generate: return CKF_GENERATE;
    case mechanism_use::generate_pair: return CKF_GENERATE_KEY_PAIR;
    case mechanism_use::wrap: return CKF_WRAP;
    case mechanism_use::unwrap: return CKF_UNWRAP;
    case mechanism_use::derive: return CKF_DERIVE;
  }
  // Reached only for a value outside the enumerators; a 0 flag is a bit that no row can supply.
  return 0;
}

namespace {

// Chooses at compile time between the constructor that takes the host pointer and the two-argument
// one, so contexts with and without a host fit the one context_maker pointer type.
template <class Context>
std::unique_ptr<pkcs11_key_ctx> make(const CK_MECHANISM& m, std::shared_ptr<pkcs11_object> key,
                                     pkcs11_mechanism_host& host) {
  if constexpr (std::is_constructible_v<Context, const CK_MECHANISM&, std::shared_ptr<pkcs11_object>,
                                        pkcs11_mechanism_host*>)
    return std::make_unique<Context>(m, std::move(key), &host);
  else
    return std::make_unique<Context>(m, std::move(key));
}

// Each named set includes CKF_HW; the RC2 and RC4 rows spell out their flags without it.
constexpr CK_FLAGS sign_verify = CKF_HW | CKF_SIGN | CKF_VERIFY;
constexpr CK_FLAGS ciphers = CKF_HW | CKF_ENCRYPT | CKF_DECRYPT;
constexpr CK_FLAGS wrapping_ciphers = ciphers | CKF_WRAP | CKF_UNWRAP;
constexpr CK_FLAGS digests = CKF_HW | CKF_DIGEST;
constexpr CK_FLAGS derivations = CKF_HW | CKF_DERIVE;
constexpr CK_FLAGS generations = CKF_HW | CKF_GENERATE;
constexpr CK_FLAGS pair_generations = CKF_HW | CKF_GENERATE_KEY_PAIR;

// The condition columns of a row.
struct served_by {
  context_maker make = nullptr;
  bool card_backed = false;
  bool fips_refused = false;
  bool session_keys_only = false;
  std::optional<CK_KEY_TYPE> key_type{};
  std::optional<CK_KEY_TYPE> also_takes{};
};

// Builds the mechanism_row by aggregate order, so the served_by fields must be passed in the order
// of mechanism_row's members after flags.
constexpr mechanism_row row(CK_MECHANISM_TYPE type, CK_ULONG min, CK_ULONG max, CK_FLAGS flags, served_by s) {
  return {type, min, max, flags, s.make, s.card_backed, s.fips_refused, s.session_keys_only, s.key_type,
          s.also_takes};
}

// The serving classes and their conditions.
constexpr served_by rsa(context_maker make, bool fips_refused = false) {
  return {.make = make, .card_backed = true, .fips_refused = fips_refused, .key_type = CKK_RSA};
}
constexpr served_by rsa_pkcs = rsa(make<pkcs11_hardware_rsa_pkcs_ctx>);
constexpr served_by rsa_raw = rsa(make<pkcs11_hardware_rsa_raw_ctx>);
constexpr served_by rsa_x931 = rsa(make<pkcs11_hardware_rsa_x931_ctx>);
constexpr served_by rsa_sha_x931 = rsa(make<pkcs11_hardware_rsa_sha_x931_ctx>);
constexpr served_by rsa_oaep = rsa(make<pkcs11_hardware_rsa_pkcs_oaep_ctx>);
constexpr served_by rsa_pss = rsa(make<pkcs11_hardware_rsa_pkcs_pss_ctx>);
constexpr served_by shaxrsa = rsa(make<pkcs11_hardware_shaxrsa_pkcs_ctx>);
// Used by the SHA-1 and MD5 with RSA rows, which are refused in FIPS mode, while the SHA-2
// variants use shaxrsa and stay available.
constexpr served_by shaxrsa_fips = rsa(make<pkcs11_hardware_shaxrsa_pkcs_ctx>, true);
constexpr served_by ecdsa{.make = make<pkcs11_hardware_ecdsa_ctx>, .card_backed = true, .key_type = CKK_EC};
constexpr served_by bluekey{
    .make = make<pkcs11_bluekey_symetric_ctx>, .card_backed = true, .key_type = CKK_GENERIC_SECRET};
// Both use the same hash context; hash_fips only adds refusal in FIPS mode and serves the MD5 and
// SHA-1 digests, derivations and HMACs.
constexpr served_by hash{.make = make<pkcs11_soft_hash_ctx>};
constexpr served_by hash_fips{.make = make<pkcs11_soft_hash_ctx>, .fips_refused = true};
constexpr served_by sha2_hash{.make = make<pkcs11_soft_sha2_hash_ctx>};
constexpr served_by des{.make = make<pkcs11_soft_des_ctx>, .fips_refused = true, .key_type = CKK_DES};
// Triple DES takes CKK_DES3 keys and also CKK_DES2 keys.
constexpr served_by des3{
    .make = make<pkcs11_soft_des3_ctx>, .fips_refused = true, .key_type = CKK_DES3, .also_takes = CKK_DES2};
constexpr served_by aes{.make = make<pkcs11_soft_aes_ctx>, .key_type = CKK_AES};
// RC2 and RC4 are refused for token keys.
constexpr served_by rc2{.make = make<pkcs11_soft_rc2_ctx>, .session_keys_only = true, .key_type = CKK_RC2};
constexpr served_by rc4{.make = make<pkcs11_soft_rc4_ctx>, .session_keys_only = true, .key_type = CKK_RC4};

// Not sorted by type: the order is what applications see.
constexpr std::array rows{
    row(CKM_RSA_PKCS_KEY_PAIR_GEN, 1024, 2048, pair_generations, rsa_pkcs),
    row(CKM_RSA_PKCS, 1024, 2048, wrapping_ciphers | sign_verify, rsa_pkcs),
    row(CKM_RSA_X_509, 1024, 2048, ciphers | sign_verify, rsa_raw),
    row(CKM_SHA1_RSA_PKCS, 1024, 2048, sign_verify, shaxrsa_fips),
    row(CKM_RSA_X9_31_KEY_PAIR_GEN, 1024, 2048, pair_generations, rsa_x931),
    row(CKM_RSA_X9_31, 1024, 2048, sign_verify, rsa_x931),
    row(CKM_SHA1_RSA_X9_31, 1024, 2048, sign_verify, rsa_sha_x931),
    row(CKM_SHA256_RSA_PKCS, 1024, 2048, sign_verify, shaxrsa),
    row(CKM_SHA384_RSA_PKCS, 1024, 2048, sign_verify, shaxrsa),
    row(CKM_SHA512_RSA_PKCS, 1024, 2048, sign_verify, shaxrsa),
    row(CKM_MD5_RSA_PKCS, 1024, 2048, sign_verify, shaxrsa_fips),
    row(CKM_SHA224_RSA_PKCS, 1024, 2048, sign_verify, shaxrsa),
    row(CKM_RSA_PKCS_OAEP, 1024, 2048, wrapping_ciphers, rsa_oaep),
    row(CKM_RSA_PKCS_PSS, 1024, 2048, sign_verify, rsa_pss),
    row(CKM_SHA1_RSA_PKCS_PSS, 1024, 2048, sign_verify, rsa_pss),
    row(CKM_SHA224_RSA_PKCS_PSS, 1024, 2048, sign_verify, rsa_pss),
    row(CKM_SHA256_RSA_PKCS_PSS, 1024, 2048, sign_verify, rsa_pss),
    row(CKM_SHA384_RSA_PKCS_PSS, 1024, 2048, sign_verify, rsa_pss),
    row(CKM_SHA512_RSA_PKCS_PSS, 1024, 2048, sign_verify, rsa_pss),
    row(CKM_MD5, 128, 128, digests, hash_fips),
    row(CKM_SHA_1, 160, 160, digests, hash_fips),
    row(CKM_SHA256, 256, 256, digests, hash),
    row(CKM_SHA512, 512, 512, digests, hash),
    row(CKM_SHA224, 224, 224, digests, sha2_hash),
    row(CKM_SHA384, 384, 384, digests, hash),
    row(CKM_SHA512_224, 224, 224, digests, sha2_hash),
    row(CKM_SHA512_256, 256, 256, digests, sha2_hash),
    row(CKM_DES_KEY_GEN, 64, 64, generations, des),
    row(CKM_DES_ECB, 64, 64, ciphers, des),
    row(CKM_DES_CBC, 64, 64, ciphers, des),
    row(CKM_DES_CBC_PAD, 64, 64, ciphers, des),
    row(CKM_DES3_KEY_GEN, 192, 192, generations, des3),
    row(CKM_DES3_ECB, 192, 192, wrapping_ciphers, des3),
    row(CKM_DES3_CBC, 192, 192, wrapping_ciphers, des3),
    row(CKM_DES3_CBC_PAD, 192, 192, wrapping_ciphers, des3),
    row(CKM_AES_KEY_GEN, 16, 32, generations, aes),
    row(CKM_AES_ECB, 16, 32, wrapping_ciphers, aes),
    row(CKM_AES_CBC, 16, 32, wrapping_ciphers, aes),
    row(CKM_AES_CBC_PAD, 16, 32, wrapping_ciphers, aes),
    row(CKM_RC2_KEY_GEN, 8, 1024, CKF_GENERATE, rc2),
    row(CKM_RC2_ECB, 1, 1024, CKF_ENCRYPT | CKF_DECRYPT, rc2),
    row(CKM_RC2_CBC, 1, 1024, CKF_ENCRYPT | CKF_DECRYPT, rc2),
    row(CKM_RC2_CBC_PAD, 1, 1024, CKF_ENCRYPT | CKF_DECRYPT, rc2),
    row(CKM_RC4_KEY_GEN, 8, 2048, CKF_GENERATE, rc4),
    row(CKM_RC4, 8, 2048, CKF_ENCRYPT | CKF_DECRYPT, rc4),
    row(CKM_MD5_KEY_DERIVATION, 128, 128, derivations, hash_fips),
    row(CKM_SHA1_KEY_DERIVATION, 160, 160, derivations, hash_fips),
    row(CKM_SHA256_KEY_DERIVATION, 256, 256, derivations, hash),
    row(CKM_SHA512_KEY_DERIVATION, 512, 512, derivations, hash),
    row(CKM_SHA384_KEY_DERIVATION, 384, 384, derivations, hash),
    row(CKM_MD5_HMAC, 0, 0, sign_verify, hash_fips),
    row(CKM_SHA_1_HMAC, 0, 0, sign_verify, hash_fips),
    row(CKM_SHA256_HMAC, 0, 0, sign_verify, hash),
    row(CKM_SHA384_HMAC, 0, 0, sign_verify, hash),
    row(CKM_SHA512_HMAC, 0, 0, sign_verify, hash),
    row(CKM_GENERIC_SECRET_KEY_GEN, 0, 256, generations, bluekey),
    row(CKM_EC_KEY_PAIR_GEN, 256, 521, pair_generations, ecdsa),
    row(CKM_ECDSA, 256, 521, sign_verify, ecdsa),
    row(CKM_ECDSA_SHA1, 256, 521, sign_verify, ecdsa),
    row(CKM_ECDSA_SHA256, 256, 521, sign_verify, ecdsa),
    row(CKM_ECDSA_SHA384, 256, 521, sign_verify, ecdsa),
    row(CKM_ECDSA_SHA512, 256, 521, sign_verify, ecdsa),
};

}  // namespace

// The span views the static array, so it stays valid for the whole run.
std::span<const mechanism_row> mechanism_rows() { return rows; }

// std::ranges::find with the type projection returns the first row of that type; for example,
// CKM_AES_CBC yields the row with sizes 16 to 32 bytes, wrapping cipher flags and the AES context,
// and a type not in the array yields null.
const mechanism_row* find_mechanism(CK_MECHANISM_TYPE type) {
  const auto* r = std::ranges::find(rows, type, &mechanism_row::type);
  return r == rows.end() ? nullptr : r;
}

}  // namespace vt
