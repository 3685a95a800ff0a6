#include <algorithm>
#include <array>

#include "pkcs11/objects/pkcs11_object_verifier_data.h"

#include "pkcs11/objects/pkcs11_template_rules.h"

namespace vt {

using namespace template_rules;

namespace {

constexpr std::array create_rules{forbidden(CKA_LOCAL)};
constexpr std::array<CK_ATTRIBUTE_TYPE, 3> modifiable{CKA_LABEL, CKA_APPLICATION, CKA_VALUE};

}  // namespace

CK_RV pkcs11_object_verifier_data::check_create(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return check(entries, n, create_rules);
}

CK_RV pkcs11_object_verifier_data::check_copy(const CK_ATTRIBUTE*, CK_ULONG) const { return CKR_OK; }
CK_RV pkcs11_object_verifier_data::check_generate(const CK_ATTRIBUTE*, CK_ULONG) const { return CKR_OK; }
CK_RV pkcs11_object_verifier_data::check_unwrap(const CK_ATTRIBUTE*, CK_ULONG) const { return CKR_OK; }

bool pkcs11_object_verifier_data::is_modifiable(CK_ATTRIBUTE_TYPE type) const {
  return std::ranges::find(modifiable, type) != modifiable.end();
}

}  // namespace vt
