/*
 * Implements getting, setting and sizing the attributes of one object. The modify rules are left
 * to the object's verifier and the record work to the object itself. For a token object the
 * optional completer first fills in what is only on the card; on the set path that happens after
 * every check has passed and before any entry is written.
 */
#include "pkcs11/objects/pkcs11_attribute_server.h"

#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_completer.h"
#include "pkcs11/objects/pkcs11_object_verifier.h"

namespace vt {

CK_RV get_attribute_value(pkcs11_object& object, pkcs11_object_completer* completer, CK_ATTRIBUTE* entries,
                          CK_ULONG n) {
  if (entries == nullptr) return CKR_ARGUMENTS_BAD;
  // The completion result is discarded, so a card failure still lets the call return what is held
  // in memory.
  if (completer != nullptr && object.is_token_object()) static_cast<void>(completer->complete_object(object));
  return object.get_attributes(entries, n, true);
}

CK_RV set_attribute_value(pkcs11_object& object, pkcs11_access_level level, const CK_ATTRIBUTE* entries,
                          CK_ULONG n, pkcs11_object_completer* completer) {
  if (entries == nullptr) return CKR_ARGUMENTS_BAD;
  const pkcs11_object_verifier* verifier = object.verifier();
  // An object without a verifier is treated as wholly read-only.
  if (verifier == nullptr || !verifier->all_modifiable(level, entries, n)) return CKR_ATTRIBUTE_READ_ONLY;
  if (CK_RV rv = verifier->refuse_sensitive_types(entries, n); rv != CKR_OK) return rv;
  if (completer != nullptr && object.is_token_object()) {
    if (CK_RV rv = completer->complete_object(object); rv != CKR_OK) return rv;
  }
  // No entry is set until all checks and the completion have passed; each pValue and ulValueLen is
  // handed on unchanged.
  for (CK_ULONG i = 0; i < n; ++i) object.set_attribute(entries[i].type, entries[i].pValue, entries[i].ulValueLen);
  return CKR_OK;
}

CK_RV get_object_size(const pkcs11_object& object, CK_ULONG* size) {
  // A null size pointer is refused before the object is read.
  if (size == nullptr) return CKR_ARGUMENTS_BAD;
  *size = object.object_size();
  return CKR_OK;
}

}  // namespace vt
