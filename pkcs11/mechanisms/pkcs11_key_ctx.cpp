/*
 * Default bodies for every pkcs11_key_ctx operation, and the single-part helpers that the signing
 * and digesting classes build on. The inits refuse the operation, the updates only check the
 * running state, and the finals finish the context. Single-part calls and key management answer
 * CKR_FUNCTION_NOT_SUPPORTED. sign_in_one and verify_in_one chain the class's own virtual init,
 * update and final. digest_in_one needs digest_init to have run first.
 */
#include "pkcs11/mechanisms/pkcs11_key_ctx.h"

namespace vt {

// Inits: only a class that does the work overrides them.
CK_RV pkcs11_key_ctx::encrypt_init() { return CKR_MECHANISM_INVALID; }
CK_RV pkcs11_key_ctx::decrypt_init() { return CKR_MECHANISM_INVALID; }
CK_RV pkcs11_key_ctx::digest_init() { return CKR_MECHANISM_INVALID; }
CK_RV pkcs11_key_ctx::sign_init() { return CKR_MECHANISM_INVALID; }
CK_RV pkcs11_key_ctx::verify_init() { return CKR_MECHANISM_INVALID; }

// Updates and finals of a kind the class does not run are unreachable once
// the inits refuse it; they keep the harmless base answers.
CK_RV pkcs11_key_ctx::encrypt_update(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG* out_len) {
  // An update outside a running operation gives CKR_OPERATION_NOT_INITIALIZED.
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  // No output is produced, so a given length is set to 0.
  if (out_len != nullptr) *out_len = 0;
  return CKR_OK;
}

CK_RV pkcs11_key_ctx::decrypt_update(const CK_BYTE* part, CK_ULONG part_len, CK_BYTE* out, CK_ULONG* out_len) {
  // The base version is named explicitly, so an override of encrypt_update in a derived class is
  // never reached from here.
  return pkcs11_key_ctx::encrypt_update(part, part_len, out, out_len);
}

CK_RV pkcs11_key_ctx::digest_update(const CK_BYTE*, CK_ULONG) { return require_running(); }
CK_RV pkcs11_key_ctx::sign_update(const CK_BYTE*, CK_ULONG) { return require_running(); }
CK_RV pkcs11_key_ctx::verify_update(const CK_BYTE*, CK_ULONG) { return require_running(); }

CK_RV pkcs11_key_ctx::encrypt_final(CK_BYTE*, CK_ULONG*) {
  // The base final has no running check; finish changes state only the first time, and CKR_OK is
  // returned either way.
  finish();
  return CKR_OK;
}
CK_RV pkcs11_key_ctx::decrypt_final(CK_BYTE* out, CK_ULONG* out_len) { return pkcs11_key_ctx::encrypt_final(out, out_len); }
CK_RV pkcs11_key_ctx::digest_final(CK_BYTE* out, CK_ULONG* out_len) { return pkcs11_key_ctx::encrypt_final(out, out_len); }
CK_RV pkcs11_key_ctx::sign_final(CK_BYTE* out, CK_ULONG* out_len) { return pkcs11_key_ctx::encrypt_final(out, out_len); }
// Null output arguments are passed, and the base encrypt_final never reads them.
CK_RV pkcs11_key_ctx::verify_final(const CK_BYTE*, CK_ULONG) { return pkcs11_key_ctx::encrypt_final(nullptr, nullptr); }

// Single-part operations are unsupported by default; the signing classes answer them through
// sign_in_one and verify_in_one.
CK_RV pkcs11_key_ctx::encrypt(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::decrypt(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::digest(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::sign(const CK_BYTE*, CK_ULONG, CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::verify(const CK_BYTE*, CK_ULONG, const CK_BYTE*, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }

// Key management is unsupported unless a class overrides it.
CK_RV pkcs11_key_ctx::generate_key() { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::generate_key_pair(pkcs11_object&, pkcs11_object&) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::wrap_key(const pkcs11_object&, CK_BYTE*, CK_ULONG*) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::unwrap_key(const CK_BYTE*, CK_ULONG, pkcs11_object&) { return CKR_FUNCTION_NOT_SUPPORTED; }
CK_RV pkcs11_key_ctx::derive_key(pkcs11_object&) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV pkcs11_key_ctx::sign_in_one(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* signature,
                                  CK_ULONG* signature_len) {
  // Each call starts with sign_init, so a size query made through this method and the real call
  // that follows each run the whole operation from init.
  if (CK_RV rv = sign_init(); rv != CKR_OK) return rv;
  if (CK_RV rv = sign_update(data, data_len); rv != CKR_OK) return rv;
  return sign_final(signature, signature_len);
}

CK_RV pkcs11_key_ctx::verify_in_one(const CK_BYTE* data, CK_ULONG data_len, const CK_BYTE* signature,
                                    CK_ULONG signature_len) {
  // As with signing, the first failing step ends the chain and its result is returned.
  if (CK_RV rv = verify_init(); rv != CKR_OK) return rv;
  if (CK_RV rv = verify_update(data, data_len); rv != CKR_OK) return rv;
  return verify_final(signature, signature_len);
}

CK_RV pkcs11_key_ctx::digest_in_one(const CK_BYTE* data, CK_ULONG data_len, CK_BYTE* out, CK_ULONG* out_len,
                                    CK_ULONG size) {
  // A null length pointer is refused before any state is read.
  if (out_len == nullptr) return CKR_ARGUMENTS_BAD;
  // Unlike sign_in_one, there is no init here, so digest_init must already have started the
  // context.
  if (CK_RV rv = require_running(); rv != CKR_OK) return rv;
  // With size 32 and *out_len 20, the update is skipped and digest_final answers the short buffer,
  // so the data is not hashed twice when the caller retries.
  if (out != nullptr && *out_len >= size) {
    if (CK_RV rv = digest_update(data, data_len); rv != CKR_OK) return rv;
  }
  return digest_final(out, out_len);
}

}  // namespace vt
