#include <algorithm>
#include <array>

#include "pkcs11/objects/pkcs11_object_verifier_cert.h"

#include "pkcs11/objects/pkcs11_template_rules.h"

namespace vt {

using namespace template_rules;

namespace {

constexpr std::array create_rules{required(CKA_CERTIFICATE_TYPE), required(CKA_SUBJECT), required(CKA_VALUE)};
constexpr std::array<CK_ATTRIBUTE_TYPE, 4> modifiable{CKA_LABEL, CKA_ISSUER, CKA_SERIAL_NUMBER, CKA_ID};

}  // namespace

CK_RV pkcs11_object_verifier_cert::check_create(const CK_ATTRIBUTE* entries, CK_ULONG n) const {
  return check(entries, n, create_rules);
}

CK_RV pkcs11_object_verifier_cert::check_copy(const CK_ATTRIBUTE*, CK_ULONG) const { return CKR_OK; }
CK_RV pkcs11_object_verifier_cert::check_generate(const CK_ATTRIBUTE*, CK_ULONG) const { return CKR_OK; }
CK_RV pkcs11_object_verifier_cert::check_unwrap(const CK_ATTRIBUTE*, CK_ULONG) const { return CKR_OK; }

bool pkcs11_object_verifier_cert::is_modifiable(CK_ATTRIBUTE_TYPE type) const {
  return std::ranges::find(modifiable, type) != modifiable.end();
}

}  // namespace vt
