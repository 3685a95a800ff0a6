#include <algorithm>
#include <array>

#include "pkcs11/objects/pkcs11_object_verifier_secret_key.h"

#include "pkcs11/objects/pkcs11_template_rules.h"

namespace vt {

using namespace template_rules;

namespace {

constexpr std::array create_rules{
    required(CKA_KEY_TYPE),           required(CKA_VALUE),             forbidden(CKA_VALUE_LEN),
    forbidden(CKA_LOCAL),             forbidden(CKA_KEY_GEN_MECHANISM), forbidden(CKA_NEVER_EXTRACTABLE),
    forbidden(CKA_ALWAYS_SENSITIVE),  not_trusted};
constexpr std::array copy_rules{unchanged(CKA_LOCAL), unchanged(CKA_ALWAYS_SENSITIVE),
                                unchanged(CKA_NEVER_EXTRACTABLE), not_trusted, stays_sensitive,
                                stays_unextractable};
constexpr std::array generate_rules{forbidden(CKA_VALUE), forbidden(CKA_LOCAL), forbidden(CKA_KEY_GEN_MECHANISM),
                                    forbidden(CKA_NEVER_EXTRACTABLE), forbidden(CKA_ALWAYS_SENSITIVE),
                                    not_trusted};
constexpr std::array unwrap_rules{required(CKA_KEY_TYPE), forbidden(CKA_VALUE), forbidden(CKA_LOCAL),
                                  forbidden(CKA_KEY_GEN_MECHANISM), forbidden(CKA_NEVER_EXTRACTABLE),
                                  forbidden(CKA_ALWAYS_SENSITIVE), not_trusted};
constexpr std::array<CK_ATTRIBUTE_TYPE, 14> modifiable{
    CKA_LABEL, CKA_TRUSTED, CKA_ID,     CKA_SENSITIVE,  CKA_ENCRYPT,  CKA_DECRYPT,    CKA_WRAP,
    CKA_UNWRAP, CKA_SIGN,   CKA_VERIFY, CKA_DERIVE,     CKA_START_DATE, CKA_END_DATE, CKA_EXTRACTABLE};

}  // namespace

CK_RV pkcs11_object_verifier_secret_key::check_create(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return check(entries, n, create_rules);
}

CK_RV pkcs11_object_verifier_secret_key::check_copy(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return check(entries, n, copy_rules, &object());
}

CK_RV pkcs11_object_verifier_secret_key::check_generate(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return check(entries, n, generate_rules);
}

CK_RV pkcs11_object_verifier_secret_key::check_unwrap(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return check(entries, n, unwrap_rules);
}

bool pkcs11_object_verifier_secret_key::is_modifiable(CK_ATTRIBUTE_TYPE type) const {
  return std::ranges::find(modifiable, type) != modifiable.end();
}

}  // namespace vt
