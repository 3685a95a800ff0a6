// Exports of the cryptographic operations: start, single-part, update and
// final steps of encryption, decryption, digests, signatures and
// verification, and the combined updates.
#include "pkcs11/pkcs11_call.h"
#include "pkcs11/pkcs11_export.h"
#include "pkcs11/pkcs11_ext.h"

using namespace vt;

namespace {

// A step whose argument tests have passed: session, then its token. Runs
// inside a frame that already holds the library lock.
template <class F>
CK_RV unlocked_step(CK_SESSION_HANDLE h, bool arguments_ok, F&& server) {
  // Arguments are tested before the handle is looked up, so a null pointer gives CKR_ARGUMENTS_BAD
  // even when the session handle is also invalid.
  if (!arguments_ok) return CKR_ARGUMENTS_BAD;
  // The server runs only with the session and token that with_session_token resolves from h;
  // whatever with_session_token returns goes back to the export unchanged.
  return call::with_session_token(h, server);
}

// The whole frame of a step: the library lock around unlocked_step.
template <class F>
CK_RV step(CK_SESSION_HANDLE h, bool arguments_ok, F&& server) {
  // The server is captured by reference into the locked frame, so the argument test and the
  // session lookup both run with the lock held.
  return call::locked([&] { return unlocked_step(h, arguments_ok, server); });
}

// The update steps without the lock. Their exports run them in a frame; the
// combined updates run two of them in one frame, so that an application's
// mutex callbacks are never asked to lock a mutex the thread already holds
// (PKCS#11 does not require them to be recursive).
CK_RV encrypt_update(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR out,
                     CK_ULONG_PTR out_len) {
  // Only the input pointer is tested here: out and out_len reach the session as given, so a null
  // out can serve as a length query and a zero part_len with a non-null part passes.
  return unlocked_step(h, part != nullptr, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.encrypt_update(t, part, part_len, out, out_len);
  });
}

CK_RV decrypt_update(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR out,
                     CK_ULONG_PTR out_len) {
  // Same rule as encrypt_update: only the ciphertext part must be non-null; the output buffer and
  // its length pointer are left to the session.
  return unlocked_step(h, part != nullptr, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.decrypt_update(t, part, part_len, out, out_len);
  });
}

CK_RV digest_update(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG part_len) {
  // The digest, sign and verify updates take no output, so their signature matches update_fn and
  // each can serve as the second half of a combined update.
  return unlocked_step(h, part != nullptr,
                       [&](pkcs11_session& s, pkcs11_token& t) { return s.digest_update(t, part, part_len); });
}

CK_RV sign_update(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG part_len) {
  return unlocked_step(h, part != nullptr,
                       [&](pkcs11_session& s, pkcs11_token& t) { return s.sign_update(t, part, part_len); });
}

CK_RV verify_update(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG part_len) {
  return unlocked_step(h, part != nullptr,
                       [&](pkcs11_session& s, pkcs11_token& t) { return s.verify_update(t, part, part_len); });
}

// The second update of a combined one is fed only when the first produced
// output: a length query feeds nothing.
using update_fn = CK_RV (*)(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG);

// Encryption, then `second` on the same plaintext.
CK_RV encrypt_then(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR out,
                   CK_ULONG_PTR out_len, update_fn second) {
  // Both updates share this one frame, so the lock is taken once and neither helper locks again.
  return call::locked([&] {
    CK_RV rv = encrypt_update(h, part, part_len, out, out_len);
    // A null out means the caller only asked for the size; feeding the second update then would
    // make it see the same part twice. With a 16-byte part, the first call only sets *out_len, the
    // second call with a buffer encrypts and feeds the digest once. The second update always gets
    // the caller's plaintext part, not the ciphertext.
    if (rv != CKR_OK || !out) return rv;
    return second(h, part, part_len);
  });
}

// Decryption, then `second` on the plaintext it gave.
CK_RV decrypt_then(CK_SESSION_HANDLE h, CK_BYTE_PTR part, CK_ULONG part_len, CK_BYTE_PTR out,
                   CK_ULONG_PTR out_len, update_fn second) {
  return call::locked([&] {
    CK_RV rv = decrypt_update(h, part, part_len, out, out_len);
    // out_len is also tested because it is dereferenced next; without it a null length pointer
    // would crash instead of returning.
    if (rv != CKR_OK || !out || !out_len) return rv;
    // The second update sees exactly the bytes decrypt_update wrote, counted by *out_len as it
    // left it; if 32 plaintext bytes were written, those 32 are digested or verified.
    return second(h, out, *out_len);
  });
}

}  // namespace

extern "C" {

VT_EXPORT CK_RV C_EncryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                              CK_OBJECT_HANDLE hKey) {
  // Only the mechanism pointer is tested; hKey is passed through for the session to resolve.
  return step(hSession, pMechanism != nullptr, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.encrypt_init(t, pMechanism, hKey);
  });
}

VT_EXPORT CK_RV C_Encrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                          CK_BYTE_PTR pEncryptedData, CK_ULONG_PTR pulEncryptedDataLen) {
  // Both the data pointer and the length pointer must be present; pEncryptedData may be null,
  // which the session receives as given.
  return step(hSession, pData && pulEncryptedDataLen, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.encrypt(t, pData, ulDataLen, pEncryptedData, pulEncryptedDataLen);
  });
}

VT_EXPORT CK_RV C_EncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen,
                                CK_BYTE_PTR pEncryptedPart, CK_ULONG_PTR pulEncryptedPartLen) {
  // call::locked is used directly rather than step because encrypt_update already contains
  // unlocked_step; wrapping it in step would test arguments and look up the session twice.
  return call::locked(
      [&] { return encrypt_update(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen); });
}

VT_EXPORT CK_RV C_EncryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastEncryptedPart,
                               CK_ULONG_PTR pulLastEncryptedPartLen) {
  return step(hSession, true, [&](pkcs11_session& s, pkcs11_token& t) {
    // Final steps pass true: no pointer is tested here, so the session alone decides what a null
    // output or length pointer means.
    return s.encrypt_final(t, pLastEncryptedPart, pulLastEncryptedPartLen);
  });
}

VT_EXPORT CK_RV C_DecryptInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                              CK_OBJECT_HANDLE hKey) {
  return step(hSession, pMechanism != nullptr, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.decrypt_init(t, pMechanism, hKey);
  });
}

VT_EXPORT CK_RV C_Decrypt(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedData,
                          CK_ULONG ulEncryptedDataLen, CK_BYTE_PTR pData, CK_ULONG_PTR pulDataLen) {
  // Unlike C_Encrypt, only the input pointer is tested; pData and pulDataLen go to the session
  // unchecked.
  return step(hSession, pEncryptedData != nullptr, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.decrypt(t, pEncryptedData, ulEncryptedDataLen, pData, pulDataLen);
  });
}

VT_EXPORT CK_RV C_DecryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                CK_ULONG_PTR pulPartLen) {
  return call::locked(
      [&] { return decrypt_update(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen); });
}

VT_EXPORT CK_RV C_DecryptFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pLastPart,
                               CK_ULONG_PTR pulLastPartLen) {
  return step(hSession, true, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.decrypt_final(t, pLastPart, pulLastPartLen);
  });
}

VT_EXPORT CK_RV C_DigestInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism) {
  return step(hSession, pMechanism != nullptr, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.digest_init(t, pMechanism);
  });
}

VT_EXPORT CK_RV C_Digest(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                         CK_BYTE_PTR pDigest, CK_ULONG_PTR pulDigestLen) {
  // Only pData is tested; pDigest and pulDigestLen reach the session as given.
  return step(hSession, pData != nullptr, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.digest(t, pData, ulDataLen, pDigest, pulDigestLen);
  });
}

VT_EXPORT CK_RV C_DigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return call::locked([&] { return digest_update(hSession, pPart, ulPartLen); });
}

VT_EXPORT CK_RV C_DigestKey(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hKey) {
  return call::locked([&] {
    // No argument test applies; with_session_object resolves both the session and the key handle
    // before digest_key runs, and its result is returned as it stands.
    return call::with_session_object(
        hSession, hKey,
        [](pkcs11_session& s, pkcs11_token& t, pkcs11_object& key) { return s.digest_key(t, key); });
  });
}

VT_EXPORT CK_RV C_DigestFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pDigest,
                              CK_ULONG_PTR pulDigestLen) {
  return step(hSession, true, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.digest_final(t, pDigest, pulDigestLen);
  });
}

VT_EXPORT CK_RV C_SignInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                           CK_OBJECT_HANDLE hKey) {
  return step(hSession, pMechanism != nullptr, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.sign_init(t, pMechanism, hKey);
  });
}

VT_EXPORT CK_RV C_Sign(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                       CK_BYTE_PTR pSignature, CK_ULONG_PTR pulSignatureLen) {
  // Only pData is tested; the signature buffer and its length pointer are left to the session.
  return step(hSession, pData != nullptr, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.sign(t, pData, ulDataLen, pSignature, pulSignatureLen);
  });
}

VT_EXPORT CK_RV C_SignUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return call::locked([&] { return sign_update(hSession, pPart, ulPartLen); });
}

VT_EXPORT CK_RV C_SignFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                            CK_ULONG_PTR pulSignatureLen) {
  return step(hSession, true, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.sign_final(t, pSignature, pulSignatureLen);
  });
}

VT_EXPORT CK_RV C_VerifyInit(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                             CK_OBJECT_HANDLE hKey) {
  return step(hSession, pMechanism != nullptr, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.verify_init(t, pMechanism, hKey);
  });
}

VT_EXPORT CK_RV C_Verify(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pData, CK_ULONG ulDataLen,
                         CK_BYTE_PTR pSignature, CK_ULONG ulSignatureLen) {
  // pSignature is not tested here; it goes with ulSignatureLen to the session as given.
  return step(hSession, pData != nullptr, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.verify(t, pData, ulDataLen, pSignature, ulSignatureLen);
  });
}

VT_EXPORT CK_RV C_VerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart, CK_ULONG ulPartLen) {
  return call::locked([&] { return verify_update(hSession, pPart, ulPartLen); });
}

VT_EXPORT CK_RV C_VerifyFinal(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSignature,
                              CK_ULONG ulSignatureLen) {
  // The signature is passed through untested, as in C_Verify.
  return step(hSession, true, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.verify_final(t, pSignature, ulSignatureLen);
  });
}

VT_EXPORT CK_RV C_DigestEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                      CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                                      CK_ULONG_PTR pulEncryptedPartLen) {
  // Encryption runs first; the digest is fed the same plaintext part, and only when a real output
  // buffer was given.
  return encrypt_then(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen, digest_update);
}

VT_EXPORT CK_RV C_SignEncryptUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pPart,
                                    CK_ULONG ulPartLen, CK_BYTE_PTR pEncryptedPart,
                                    CK_ULONG_PTR pulEncryptedPartLen) {
  // Same order as the digest variant: the sign update gets the plaintext, not the ciphertext,
  // after encryption succeeded.
  return encrypt_then(hSession, pPart, ulPartLen, pEncryptedPart, pulEncryptedPartLen, sign_update);
}

VT_EXPORT CK_RV C_DecryptDigestUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                      CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                      CK_ULONG_PTR pulPartLen) {
  // The digest is fed the plaintext this call produced, not the ciphertext part the caller passed.
  return decrypt_then(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen, digest_update);
}

VT_EXPORT CK_RV C_DecryptVerifyUpdate(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pEncryptedPart,
                                      CK_ULONG ulEncryptedPartLen, CK_BYTE_PTR pPart,
                                      CK_ULONG_PTR pulPartLen) {
  // The verify update gets the decrypted bytes, and gets nothing when the call was only a length
  // query or decryption failed.
  return decrypt_then(hSession, pEncryptedPart, ulEncryptedPartLen, pPart, pulPartLen, verify_update);
}

}  // extern "C"
