// Exports of key management and random numbers.
#include "pkcs11/pkcs11_call.h"
#include "pkcs11/pkcs11_export.h"
#include "pkcs11/pkcs11_ext.h"

using namespace vt;

extern "C" {

// Resolves hSession to its session and that session's token under the library lock, then passes
// every argument to generate_key unchanged. No pointer is checked at this level, and
// C_GenerateKeyPair, C_WrapKey, C_UnwrapKey and C_DeriveKey follow the same pattern.
VT_EXPORT CK_RV C_GenerateKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                              CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                              CK_OBJECT_HANDLE_PTR phKey) {
  return call::locked_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.generate_key(t, pMechanism, pTemplate, ulCount, phKey);
  });
}

VT_EXPORT CK_RV C_GenerateKeyPair(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                                  CK_ATTRIBUTE_PTR pPublicKeyTemplate,
                                  CK_ULONG ulPublicKeyAttributeCount,
                                  CK_ATTRIBUTE_PTR pPrivateKeyTemplate,
                                  CK_ULONG ulPrivateKeyAttributeCount,
                                  CK_OBJECT_HANDLE_PTR phPublicKey,
                                  CK_OBJECT_HANDLE_PTR phPrivateKey) {
  return call::locked_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
    // Both templates and both output handles go to a single generate_key_pair call along with the
    // session's token.
    return s.generate_key_pair(t, pMechanism, pPublicKeyTemplate, ulPublicKeyAttributeCount,
                               pPrivateKeyTemplate, ulPrivateKeyAttributeCount, phPublicKey,
                               phPrivateKey);
  });
}

VT_EXPORT CK_RV C_WrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                          CK_OBJECT_HANDLE hWrappingKey, CK_OBJECT_HANDLE hKey,
                          CK_BYTE_PTR pWrappedKey, CK_ULONG_PTR pulWrappedKeyLen) {
  return call::locked_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
    // pWrappedKey and pulWrappedKeyLen are passed as given, so wrap_key decides how a null buffer
    // or a short length is answered.
    return s.wrap_key(t, pMechanism, hWrappingKey, hKey, pWrappedKey, pulWrappedKeyLen);
  });
}

VT_EXPORT CK_RV C_UnwrapKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                            CK_OBJECT_HANDLE hUnwrappingKey, CK_BYTE_PTR pWrappedKey,
                            CK_ULONG ulWrappedKeyLen, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  return call::locked_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.unwrap_key(t, pMechanism, hUnwrappingKey, pWrappedKey, ulWrappedKeyLen, pTemplate,
                        ulAttributeCount, phKey);
  });
}

VT_EXPORT CK_RV C_DeriveKey(CK_SESSION_HANDLE hSession, CK_MECHANISM_PTR pMechanism,
                            CK_OBJECT_HANDLE hBaseKey, CK_ATTRIBUTE_PTR pTemplate,
                            CK_ULONG ulAttributeCount, CK_OBJECT_HANDLE_PTR phKey) {
  return call::locked_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.derive_key(t, pMechanism, hBaseKey, pTemplate, ulAttributeCount, phKey);
  });
}

VT_EXPORT CK_RV C_SeedRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pSeed, CK_ULONG ulSeedLen) {
  // Unlike the other exports here, the lock is taken first and the argument check runs inside it
  // before the session is looked up. A bad seed pointer is therefore reported even when the
  // session handle is invalid.
  return call::locked([&] {
    // A null seed is allowed only with length zero: (nullptr, 0) goes on to seed_random, while
    // (nullptr, 16) stops here with CKR_ARGUMENTS_BAD.
    if (!pSeed && ulSeedLen != 0) return CKR_ARGUMENTS_BAD;
    return call::with_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
      return s.seed_random(t, pSeed, ulSeedLen);
    });
  });
}

VT_EXPORT CK_RV C_GenerateRandom(CK_SESSION_HANDLE hSession, CK_BYTE_PTR RandomData,
                                 CK_ULONG ulRandomLen) {
  // RandomData and ulRandomLen reach generate_random with no null or zero check at this level.
  return call::locked_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.generate_random(t, RandomData, ulRandomLen);
  });
}

}  // extern "C"
