/*
 * Secret key rules: one table per purpose for every key type, and derivation reuses the generation
 * table. Creation requires CKA_KEY_TYPE and CKA_VALUE but refuses CKA_VALUE_LEN. Copy applies
 * every source-bound rule, so the copy keeps the source's CKA_LOCAL, CKA_ALWAYS_SENSITIVE and
 * CKA_NEVER_EXTRACTABLE where both give them. The copy also cannot weaken sensitivity,
 * extractability or wrap-with-trusted.
 */
#include <array>

#include "pkcs11/objects/pkcs11_object_verifier.h"

namespace vt {

using namespace template_rules;

namespace {

// Order sets the result: a template lacking CKA_VALUE but naming CKA_LOCAL answers
// CKR_TEMPLATE_INCOMPLETE, since required(CKA_VALUE) is tested first.
constexpr std::array create_rules{
    required(CKA_KEY_TYPE),           required(CKA_VALUE),             forbidden(CKA_VALUE_LEN),
    forbidden(CKA_LOCAL),             forbidden(CKA_KEY_GEN_MECHANISM), forbidden(CKA_NEVER_EXTRACTABLE),
    forbidden(CKA_ALWAYS_SENSITIVE),  not_trusted};
constexpr std::array copy_rules{unchanged(CKA_LOCAL), unchanged(CKA_ALWAYS_SENSITIVE),
                                unchanged(CKA_NEVER_EXTRACTABLE), not_trusted, stays_sensitive,
                                stays_unextractable, stays_guarded};
constexpr std::array generate_rules{forbidden(CKA_VALUE), forbidden(CKA_LOCAL), forbidden(CKA_KEY_GEN_MECHANISM),
                                    forbidden(CKA_NEVER_EXTRACTABLE), forbidden(CKA_ALWAYS_SENSITIVE),
                                    not_trusted};
constexpr std::array unwrap_rules{required(CKA_KEY_TYPE), forbidden(CKA_VALUE), forbidden(CKA_LOCAL),
                                  forbidden(CKA_KEY_GEN_MECHANISM), forbidden(CKA_NEVER_EXTRACTABLE),
                                  forbidden(CKA_ALWAYS_SENSITIVE), not_trusted};
// CKA_SENSITIVE, CKA_EXTRACTABLE and CKA_TRUSTED stay subject to all_modifiable's one-way and
// level rules.
constexpr std::array<CK_ATTRIBUTE_TYPE, 14> modifiable{
    CKA_LABEL, CKA_TRUSTED, CKA_ID,     CKA_SENSITIVE,  CKA_ENCRYPT,  CKA_DECRYPT,    CKA_WRAP,
    CKA_UNWRAP, CKA_SIGN,   CKA_VERIFY, CKA_DERIVE,     CKA_START_DATE, CKA_END_DATE, CKA_EXTRACTABLE};

constexpr pkcs11_class_rules rules{
    .create = for_all(create_rules),
    .copy = for_all(copy_rules),
    .generate = for_all(generate_rules),
    .unwrap = for_all(unwrap_rules),
    .derive = for_all(generate_rules),  // a derived key is made here as a generated one is
    .modifiable = modifiable,
};

}  // namespace

pkcs11_object_verifier_secret_key::pkcs11_object_verifier_secret_key(const pkcs11_object& object)
    : pkcs11_object_verifier(object, rules) {}

}  // namespace vt
