// The session's servers of the cryptographic operations: they take the
// key's shared reference from the token's list once the authorisation check
// has passed it (a running operation keeps its key alive even when the list
// drops it) and hand over to the operation slots.
#include "pkcs11/slots/pkcs11_session.h"

#include "pkcs11/objects/pkcs11_authorisation.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/slots/pkcs11_token.h"

namespace vt {

namespace {

using kind = pkcs11_session_operations::kind;

// Gives the object use the authorisation check tests a key for, one per operation kind; for
// example kind::sign asks whether the key may sign.
object_use use_of(kind what) {
  switch (what) {
    case kind::encrypt: return object_use::encrypt;
    case kind::decrypt: return object_use::decrypt;
    case kind::sign: return object_use::sign;
    case kind::verify: return object_use::verify;
    // Digest has no key of its own here, so it leaves the switch and gets digest_key; so does any
    // value outside the listed kinds, which also means every path returns.
    case kind::digest: break;
  }
  return object_use::digest_key;
}

}  // namespace

// The export has tested the mechanism pointer.
CK_RV pkcs11_session::start_with_key(kind what, pkcs11_token& t, const CK_MECHANISM& mechanism,
                                     CK_OBJECT_HANDLE handle) {
  // authorised_object() sets rv only when it returns no key, so CKR_OK here is never what a
  // refusal returns.
  CK_RV rv = CKR_OK;
  // The key is taken as a shared reference and moved into the operation slots, so it stays alive
  // for the whole operation even if the token's list drops it.
  std::shared_ptr<pkcs11_object> key = authorised_object(t, handle, use_of(what), rv);
  if (!key) return rv;
  // The token's mechanism table goes with the key, so the slots can judge the mechanism against
  // what this token offers.
  return operations_.init(what, mechanism, std::move(key), t.mechanisms());
}

// Each *_init that takes a key dereferences the mechanism without a test, relying on the export's
// check noted above start_with_key.
CK_RV pkcs11_session::encrypt_init(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return start_with_key(kind::encrypt, t, *mechanism, key);
}

// The token goes unused here: single-part, update and final calls work only on the operation
// already running in operations_, whose key was fixed when it started.
CK_RV pkcs11_session::encrypt(pkcs11_token&, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR out,
                              CK_ULONG_PTR out_len) {
  return operations_.encrypt(data, data_len, out, out_len);
}

CK_RV pkcs11_session::encrypt_update(pkcs11_token&, CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR out,
                                     CK_ULONG_PTR out_len) {
  return operations_.encrypt_update(part, part_len, out, out_len);
}

CK_RV pkcs11_session::encrypt_final(pkcs11_token&, CK_BYTE_PTR out, CK_ULONG_PTR out_len) {
  return operations_.encrypt_final(out, out_len);
}

// Same path as encrypt_init, but the key is checked for decryption before the decrypt operation
// starts.
CK_RV pkcs11_session::decrypt_init(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return start_with_key(kind::decrypt, t, *mechanism, key);
}

CK_RV pkcs11_session::decrypt(pkcs11_token&, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR out,
                              CK_ULONG_PTR out_len) {
  return operations_.decrypt(data, data_len, out, out_len);
}

CK_RV pkcs11_session::decrypt_update(pkcs11_token&, CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR out,
                                     CK_ULONG_PTR out_len) {
  return operations_.decrypt_update(part, part_len, out, out_len);
}

CK_RV pkcs11_session::decrypt_final(pkcs11_token&, CK_BYTE_PTR out, CK_ULONG_PTR out_len) {
  return operations_.decrypt_final(out, out_len);
}

CK_RV pkcs11_session::digest_init(pkcs11_token& t, CK_MECHANISM_PTR mechanism) {
  // Digesting needs no key, so nothing is authorised and the slot gets a null key beside the
  // token's mechanisms.
  return operations_.init(kind::digest, *mechanism, nullptr, t.mechanisms());
}

CK_RV pkcs11_session::digest(pkcs11_token&, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR out,
                             CK_ULONG_PTR out_len) {
  return operations_.digest(data, data_len, out, out_len);
}

CK_RV pkcs11_session::digest_update(pkcs11_token&, CK_BYTE_PTR part, CK_ULONG part_len) {
  return operations_.digest_update(part, part_len);
}

CK_RV pkcs11_session::digest_key(pkcs11_token&, pkcs11_object& key) {
  // The frame has already found the key; it must still pass the check for digest_key use, and a
  // refusal returns before the running digest sees the key.
  if (CK_RV rv = authorise(key, object_use::digest_key); rv != CKR_OK) return rv;
  return operations_.digest_key(key);
}

CK_RV pkcs11_session::digest_final(pkcs11_token&, CK_BYTE_PTR out, CK_ULONG_PTR out_len) {
  return operations_.digest_final(out, out_len);
}

// Signing keys are checked for the sign use before the operation starts.
CK_RV pkcs11_session::sign_init(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return start_with_key(kind::sign, t, *mechanism, key);
}

CK_RV pkcs11_session::sign(pkcs11_token&, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
                           CK_ULONG_PTR signature_len) {
  return operations_.sign(data, data_len, signature, signature_len);
}

CK_RV pkcs11_session::sign_update(pkcs11_token&, CK_BYTE_PTR part, CK_ULONG part_len) {
  return operations_.sign_update(part, part_len);
}

CK_RV pkcs11_session::sign_final(pkcs11_token&, CK_BYTE_PTR signature, CK_ULONG_PTR signature_len) {
  return operations_.sign_final(signature, signature_len);
}

// Verification keys are checked for the verify use, which is separate from sign.
CK_RV pkcs11_session::verify_init(pkcs11_token& t, CK_MECHANISM_PTR mechanism, CK_OBJECT_HANDLE key) {
  return start_with_key(kind::verify, t, *mechanism, key);
}

CK_RV pkcs11_session::verify(pkcs11_token&, CK_BYTE_PTR data, CK_ULONG data_len, CK_BYTE_PTR signature,
                             CK_ULONG signature_len) {
  return operations_.verify(data, data_len, signature, signature_len);
}

CK_RV pkcs11_session::verify_update(pkcs11_token&, CK_BYTE_PTR part, CK_ULONG part_len) {
  return operations_.verify_update(part, part_len);
}

// The signature is passed in by length only, as it is read and never written.
CK_RV pkcs11_session::verify_final(pkcs11_token&, CK_BYTE_PTR signature, CK_ULONG signature_len) {
  return operations_.verify_final(signature, signature_len);
}

}  // namespace vt
