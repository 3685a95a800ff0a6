/*
 * Data object rules: creation only refuses a template naming CKA_LOCAL, every other purpose
 * accepts any template, and the label, application and value may change.
 */
#include <array>

#include "pkcs11/objects/pkcs11_object_verifier.h"

namespace vt {

using namespace template_rules;

namespace {

constexpr std::array create_rules{forbidden(CKA_LOCAL)};
constexpr std::array<CK_ATTRIBUTE_TYPE, 3> modifiable{CKA_LABEL, CKA_APPLICATION, CKA_VALUE};

constexpr pkcs11_class_rules rules{
    .create = for_all(create_rules),
    .copy = {},
    .generate = {},
    .unwrap = {},
    .derive = {},
    .modifiable = modifiable,
};

}  // namespace

pkcs11_object_verifier_data::pkcs11_object_verifier_data(const pkcs11_object& object)
    : pkcs11_object_verifier(object, rules) {}

}  // namespace vt
