/*
 * Public key rules: creation and generation are split by key type, and copy and unwrap use one
 * table each. Every purpose's table includes not_trusted, so a template setting CKA_TRUSTED true
 * fails at any level. The modifiable list holds CKA_NEVER_EXTRACTABLE and CKA_ALWAYS_SENSITIVE,
 * which all_modifiable only lets be set false.
 */
#include <array>

#include "pkcs11/objects/pkcs11_object_verifier.h"

namespace vt {

using namespace template_rules;

namespace {

constexpr std::array create_ec{
    required(CKA_EC_PARAMS),          required(CKA_EC_POINT),         forbidden(CKA_NEVER_EXTRACTABLE),
    forbidden(CKA_ALWAYS_SENSITIVE),  forbidden(CKA_KEY_GEN_MECHANISM), forbidden(CKA_LOCAL),
    not_trusted};
// CKA_MODULUS_BITS is refused alongside the required modulus and public exponent.
constexpr std::array create_rsa{
    required(CKA_MODULUS),            required(CKA_PUBLIC_EXPONENT),  forbidden(CKA_MODULUS_BITS),
    forbidden(CKA_NEVER_EXTRACTABLE), forbidden(CKA_ALWAYS_SENSITIVE), forbidden(CKA_KEY_GEN_MECHANISM),
    forbidden(CKA_LOCAL),             not_trusted};
constexpr std::array copy_rules{unchanged(CKA_LOCAL), not_trusted, unchanged(CKA_NEVER_EXTRACTABLE)};
constexpr std::array generate_ec{
    forbidden(CKA_EC_POINT),         forbidden(CKA_LOCAL), forbidden(CKA_NEVER_EXTRACTABLE),
    forbidden(CKA_ALWAYS_SENSITIVE), not_trusted,          forbidden(CKA_KEY_GEN_MECHANISM)};
// An RSA generate template must give CKA_MODULUS_BITS; the EC table instead refuses CKA_EC_POINT.
constexpr std::array generate_rsa{
    required(CKA_MODULUS_BITS),      forbidden(CKA_LOCAL), forbidden(CKA_NEVER_EXTRACTABLE),
    forbidden(CKA_ALWAYS_SENSITIVE), not_trusted,          forbidden(CKA_KEY_GEN_MECHANISM)};
// One table serves both key types, so unwrap refuses no key component here, only origin attributes
// and a true CKA_TRUSTED.
constexpr std::array unwrap_rules{required(CKA_KEY_TYPE), forbidden(CKA_KEY_GEN_MECHANISM), not_trusted,
                                  forbidden(CKA_LOCAL)};
constexpr std::array<CK_ATTRIBUTE_TYPE, 13> modifiable{
    CKA_LABEL,  CKA_TRUSTED, CKA_SUBJECT,    CKA_ID,       CKA_ENCRYPT,           CKA_WRAP,
    CKA_VERIFY, CKA_VERIFY_RECOVER, CKA_DERIVE, CKA_START_DATE, CKA_END_DATE, CKA_NEVER_EXTRACTABLE,
    CKA_ALWAYS_SENSITIVE};

constexpr pkcs11_class_rules rules{
    .create = by_key_type(create_ec, create_rsa),
    .copy = for_all(copy_rules),
    .generate = by_key_type(generate_ec, generate_rsa),
    .unwrap = for_all(unwrap_rules),
    .derive = {},
    .modifiable = modifiable,
};

}  // namespace

pkcs11_object_verifier_public_key::pkcs11_object_verifier_public_key(const pkcs11_object& object)
    : pkcs11_object_verifier(object, rules) {}

}  // namespace vt
