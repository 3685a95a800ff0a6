#include <algorithm>
#include <array>

#include "pkcs11/objects/pkcs11_object_verifier_private_key.h"

#include "pkcs11/objects/pkcs11_template_rules.h"

namespace vt {

using namespace template_rules;

namespace {

constexpr std::array create_ec{
    required(CKA_EC_PARAMS),         required(CKA_VALUE),              forbidden(CKA_NEVER_EXTRACTABLE),
    forbidden(CKA_ALWAYS_SENSITIVE), forbidden(CKA_KEY_GEN_MECHANISM), forbidden(CKA_LOCAL)};
constexpr std::array create_rsa{
    required(CKA_MODULUS),           required(CKA_PRIVATE_EXPONENT),   forbidden(CKA_NEVER_EXTRACTABLE),
    forbidden(CKA_ALWAYS_SENSITIVE), forbidden(CKA_KEY_GEN_MECHANISM), forbidden(CKA_LOCAL)};
constexpr std::array copy_rules{unchanged(CKA_LOCAL), unchanged(CKA_ALWAYS_SENSITIVE), stays_sensitive,
                                stays_unextractable};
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
constexpr std::array unwrap_rsa{
    required(CKA_KEY_TYPE),           forbidden(CKA_MODULUS),          forbidden(CKA_PUBLIC_EXPONENT),
    forbidden(CKA_PRIVATE_EXPONENT),  forbidden(CKA_PRIME_1),          forbidden(CKA_PRIME_2),
    forbidden(CKA_EXPONENT_1),        forbidden(CKA_EXPONENT_2),       forbidden(CKA_COEFFICIENT),
    forbidden(CKA_LOCAL),             forbidden(CKA_KEY_GEN_MECHANISM), forbidden(CKA_NEVER_EXTRACTABLE),
    forbidden(CKA_ALWAYS_SENSITIVE)};
constexpr std::array<CK_ATTRIBUTE_TYPE, 13> modifiable{
    CKA_LABEL, CKA_TRUSTED,     CKA_SUBJECT, CKA_ID,         CKA_SENSITIVE, CKA_DECRYPT,   CKA_UNWRAP,
    CKA_SIGN,  CKA_SIGN_RECOVER, CKA_DERIVE, CKA_START_DATE, CKA_END_DATE,  CKA_EXTRACTABLE};

}  // namespace

CK_RV pkcs11_object_verifier_private_key::check_create(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return check(entries, n, create_ec, create_rsa);
}

CK_RV pkcs11_object_verifier_private_key::check_copy(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return check(entries, n, copy_rules, &object());
}

CK_RV pkcs11_object_verifier_private_key::check_generate(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return check(entries, n, generate_ec, generate_rsa);
}

CK_RV pkcs11_object_verifier_private_key::check_unwrap(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return check(entries, n, unwrap_ec, unwrap_rsa);
}

bool pkcs11_object_verifier_private_key::is_modifiable(CK_ATTRIBUTE_TYPE type) const {
  return std::ranges::find(modifiable, type) != modifiable.end();
}

}  // namespace vt
