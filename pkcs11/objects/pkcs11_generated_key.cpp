#include <memory>

#include "pkcs11/objects/pkcs11_generated_key.h"

#include "pkcs11/objects/pkcs11_access.h"
#include "pkcs11/objects/pkcs11_attribute.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_builder.h"
#include "pkcs11/objects/pkcs11_object_verifier.h"
#include "pkcs11/objects/pkcs11_template_rules.h"

namespace vt {

namespace {

bool names_other_class(CK_OBJECT_CLASS object_class, const CK_ATTRIBUTE* entries, CK_ULONG n) {
  for (CK_ULONG i = 0; i < n; ++i)
    if (entries[i].type == CKA_CLASS &&
        pkcs11_attribute(CKA_CLASS, entries[i].pValue, entries[i].ulValueLen).as_ulong() != object_class)
      return true;
  return false;
}

}  // namespace

CK_RV build_generated_key(CK_SESSION_HANDLE creator, pkcs11_access_level level, CK_OBJECT_CLASS object_class,
                          CK_MECHANISM_TYPE mechanism, const CK_ATTRIBUTE* entries, CK_ULONG n,
                          std::unique_ptr<pkcs11_object>& out) {
  if (entries == nullptr && n > 0) return CKR_ARGUMENTS_BAD;
  if (names_other_class(object_class, entries, n)) return CKR_TEMPLATE_INCONSISTENT;
  auto key = build_object(creator, object_class, entries, n);
  if (!key) return CKR_TEMPLATE_INCOMPLETE;
  if (!key->may_modify(level)) return access_refusal(level);
  if (CK_RV rv = template_rules::check_trust(level, entries, n); rv != CKR_OK) return rv;

  switch (mechanism) {
    case CKM_EC_KEY_PAIR_GEN:
      // The card's EC keys sign and agree keys only. Each half carries the
      // flags of its class, as it reads back from the card.
      if (object_class == CKO_PUBLIC_KEY) {
        key->set_flag(CKA_ENCRYPT, false);
        key->set_flag(CKA_WRAP, false);
      } else {
        key->set_flag(CKA_DECRYPT, false);
        key->set_flag(CKA_UNWRAP, false);
      }
      key->set_ulong(CKA_KEY_TYPE, CKK_EC);
      break;
    case CKM_RSA_PKCS_KEY_PAIR_GEN:
    case CKM_RSA_X9_31_KEY_PAIR_GEN:
      key->set_ulong(CKA_KEY_TYPE, CKK_RSA);
      break;
    default:
      break;
  }

  if (CK_RV rv = key->verifier()->check_generate(entries, n); rv != CKR_OK) return rv;

  key->set_flag(CKA_LOCAL, true);
  if (object_class != CKO_PUBLIC_KEY) {
    // A key made here has been exactly as sensitive and as extractable as
    // it is now, no more.
    key->set_flag(CKA_ALWAYS_SENSITIVE, key->is_true(CKA_SENSITIVE));
    key->set_flag(CKA_NEVER_EXTRACTABLE, !key->is_true(CKA_EXTRACTABLE));
  }
  out = std::move(key);
  return CKR_OK;
}

}  // namespace vt
