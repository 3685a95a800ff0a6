/*
 * Certificate rules: creation needs CKA_CERTIFICATE_TYPE, CKA_SUBJECT and CKA_VALUE, the empty
 * copy, generate, unwrap and derive sets let any template through, and only label, issuer, serial
 * number and ID may change.
 */
#include <array>

#include "pkcs11/objects/pkcs11_object_verifier.h"

namespace vt {

using namespace template_rules;

namespace {

constexpr std::array create_rules{required(CKA_CERTIFICATE_TYPE), required(CKA_SUBJECT), required(CKA_VALUE)};
constexpr std::array<CK_ATTRIBUTE_TYPE, 4> modifiable{CKA_LABEL, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_ID};

constexpr pkcs11_class_rules rules{
    .create = for_all(create_rules),
    .copy = {},
    .generate = {},
    .unwrap = {},
    .derive = {},
    .modifiable = modifiable,
};

}  // namespace

pkcs11_object_verifier_cert::pkcs11_object_verifier_cert(const pkcs11_object& object)
    : pkcs11_object_verifier(object, rules) {}

}  // namespace vt
