/*
 * Private key rules. Create, generate and unwrap are split by key type: EC templates meet the EC
 * tables and all others the RSA tables, while copy uses one table against the source key.
 * CKA_LOCAL, CKA_NEVER_EXTRACTABLE and CKA_ALWAYS_SENSITIVE are refused in every create, generate
 * and unwrap template. The derive set is empty, so check_derive accepts any template.
 */
#include <array>

#include "pkcs11/objects/pkcs11_object_verifier.h"

namespace vt {

using namespace template_rules;

namespace {

constexpr std::array create_ec{
    required(CKA_EC_PARAMS),         required(CKA_VALUE),              forbidden(CKA_NEVER_EXTRACTABLE),
    forbidden(CKA_ALWAYS_SENSITIVE), forbidden(CKA_KEY_GEN_MECHANISM), forbidden(CKA_LOCAL)};
// Chosen for any template that is not EC, so a template with neither CKA_KEY_TYPE nor
// CKA_EC_PARAMS must carry CKA_MODULUS and CKA_PRIVATE_EXPONENT, else CKR_TEMPLATE_INCOMPLETE.
constexpr std::array create_rsa{
    required(CKA_MODULUS),           required(CKA_PRIVATE_EXPONENT),   forbidden(CKA_NEVER_EXTRACTABLE),
    forbidden(CKA_ALWAYS_SENSITIVE), forbidden(CKA_KEY_GEN_MECHANISM), forbidden(CKA_LOCAL)};
// The source's flags bound the copy: CKA_SENSITIVE and CKA_WRAP_WITH_TRUSTED cannot go from true
// to false, CKA_EXTRACTABLE cannot go from false to true, and CKA_LOCAL and CKA_ALWAYS_SENSITIVE
// must match when both hold them.
constexpr std::array copy_rules{unchanged(CKA_LOCAL), unchanged(CKA_ALWAYS_SENSITIVE), stays_sensitive,
                                stays_unextractable, stays_guarded};
constexpr std::array generate_ec{forbidden(CKA_VALUE), forbidden(CKA_LOCAL), forbidden(CKA_NEVER_EXTRACTABLE),
                                 forbidden(CKA_ALWAYS_SENSITIVE)};
constexpr std::array generate_rsa{
    forbidden(CKA_MODULUS),    forbidden(CKA_PUBLIC_EXPONENT), forbidden(CKA_PRIVATE_EXPONENT),
    forbidden(CKA_PRIME_1),    forbidden(CKA_PRIME_2),         forbidden(CKA_EXPONENT_1),
    forbidden(CKA_EXPONENT_2), forbidden(CKA_COEFFICIENT),     forbidden(CKA_LOCAL),
    forbidden(CKA_NEVER_EXTRACTABLE), forbidden(CKA_ALWAYS_SENSITIVE)};
constexpr std::array unwrap_ec{
    required(CKA_KEY_TYPE),           forbidden(CKA_EC_PARAMS),        forbidden(CKA_VALUE),
    forbidden(CKA_LOCAL),             forbidden(CKA_KEY_GEN_MECHANISM), forbidden(CKA_NEVER_EXTRACTABLE),
    forbidden(CKA_ALWAYS_SENSITIVE)};
// CKA_KEY_TYPE is tested first: {CKA_KEY_TYPE=CKK_RSA, CKA_MODULUS} passes that test, then fails
// forbidden(CKA_MODULUS) with CKR_TEMPLATE_INCONSISTENT.
constexpr std::array unwrap_rsa{
    required(CKA_KEY_TYPE),           forbidden(CKA_MODULUS),          forbidden(CKA_PUBLIC_EXPONENT),
    forbidden(CKA_PRIVATE_EXPONENT),  forbidden(CKA_PRIME_1),          forbidden(CKA_PRIME_2),
    forbidden(CKA_EXPONENT_1),        forbidden(CKA_EXPONENT_2),       forbidden(CKA_COEFFICIENT),
    forbidden(CKA_LOCAL),             forbidden(CKA_KEY_GEN_MECHANISM), forbidden(CKA_NEVER_EXTRACTABLE),
    forbidden(CKA_ALWAYS_SENSITIVE)};
// CKA_SENSITIVE, CKA_EXTRACTABLE and CKA_TRUSTED are listed, but all_modifiable still limits the
// values they may take.
constexpr std::array<CK_ATTRIBUTE_TYPE, 13> modifiable{
    CKA_LABEL, CKA_TRUSTED,     CKA_SUBJECT, CKA_ID,         CKA_SENSITIVE, CKA_DECRYPT,   CKA_UNWRAP,
    CKA_SIGN,  CKA_SIGN_RECOVER, CKA_DERIVE, CKA_START_DATE, CKA_END_DATE,  CKA_EXTRACTABLE};

constexpr pkcs11_class_rules rules{
    .create = by_key_type(create_ec, create_rsa),
    .copy = for_all(copy_rules),
    .generate = by_key_type(generate_ec, generate_rsa),
    .unwrap = by_key_type(unwrap_ec, unwrap_rsa),
    .derive = {},
    .modifiable = modifiable,
};

}  // namespace

pkcs11_object_verifier_private_key::pkcs11_object_verifier_private_key(const pkcs11_object& object)
    : pkcs11_object_verifier(object, rules) {}

}  // namespace vt
