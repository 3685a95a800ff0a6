// Exports about sessions, logins and PINs, and the vendor functions that act
// on a session's token.
#include "pkcs11/pkcs11_call.h"
#include "pkcs11/pkcs11_export.h"
#include "pkcs11/pkcs11_ext.h"

using namespace vt;

extern "C" {

VT_EXPORT CK_RV C_InitPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen) {
  return call::locked([&] {
    return call::with_session(hSession, [&](pkcs11_session& s) {
      // The session state is checked before the token is looked up. Only a read/write session
      // logged in as security officer gets through; any other state returns
      // CKR_USER_NOT_LOGGED_IN.
      if (s.state() != CKS_RW_SO_FUNCTIONS) return CKR_USER_NOT_LOGGED_IN;
      // with_token_of finds the token for s; the lambda ignores its own session argument and uses
      // the outer s.
      return call::with_token_of(s, [&](pkcs11_session&, pkcs11_token& t) {
        return s.init_pin(t, pPin, ulPinLen);
      });
    });
  });
}

VT_EXPORT CK_RV C_SetPIN(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pOldPin, CK_ULONG ulOldLen,
                         CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewLen) {
  // The old and new PINs and their lengths reach set_pin unchecked, and the login state is not
  // tested here.
  return call::locked_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.set_pin(t, pOldPin, ulOldLen, pNewPin, ulNewLen);
  });
}

VT_EXPORT CK_RV C_OpenSession(CK_SLOT_ID slotID, CK_FLAGS flags, CK_VOID_PTR pApplication,
                              CK_NOTIFY Notify, CK_SESSION_HANDLE_PTR phSession) {
  return call::locked([&] {
    // The serial flag is tested before phSession, so flags of CKF_RW_SESSION alone give
    // CKR_SESSION_PARALLEL_NOT_SUPPORTED even when phSession is null.
    if (!(flags & CKF_SERIAL_SESSION)) return CKR_SESSION_PARALLEL_NOT_SUPPORTED;
    if (!phSession) return CKR_ARGUMENTS_BAD;
    // with_slot_token resolves the token for slotID, and the session manager opens the session on
    // it, passing the application pointer and Notify along.
    return call::with_slot_token(slotID, [&](pkcs11_token& t) {
      return core().session_mgr().open_session(t, flags, pApplication, Notify, phSession);
    });
  });
}

VT_EXPORT CK_RV C_CloseSession(CK_SESSION_HANDLE hSession) {
  return call::locked([&] {
    return call::with_session(hSession,
                              [](pkcs11_session& s) {
                                // The token comes from find by the session's slot id and may be
                                // null; close_session receives it as is.
                                return core().session_mgr().close_session(s, core().token_mgr().find(s.slot_id()));
                              });
  });
}

VT_EXPORT CK_RV C_CloseAllSessions(CK_SLOT_ID slotID) {
  return call::locked([&] {
    // A slot without a token still has its sessions closed.
    pkcs11_token_mgr& tokens = core().token_mgr();
    // find_enumerated may return no token, in which case no_token_result decides. Only
    // CKR_SLOT_ID_INVALID stops the call; any other answer goes on to close_all_sessions with a
    // null token.
    pkcs11_token* token = tokens.find_enumerated(slotID);
    if (!token && tokens.no_token_result(slotID) == CKR_SLOT_ID_INVALID) return CKR_SLOT_ID_INVALID;
    return core().session_mgr().close_all_sessions(slotID, token);
  });
}

VT_EXPORT CK_RV C_GetSessionInfo(CK_SESSION_HANDLE hSession, CK_SESSION_INFO_PTR pInfo) {
  return call::locked([&] {
    // pInfo is checked before the session lookup and then filled in place by get_session_info.
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    return call::with_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
      return s.get_session_info(t, *pInfo);
    });
  });
}

VT_EXPORT CK_RV C_Login(CK_SESSION_HANDLE hSession, CK_USER_TYPE userType, CK_UTF8CHAR_PTR pPin,
                        CK_ULONG ulPinLen) {
  return call::locked([&] {
    // The standard user types run from 0 to 2 (CKU_SO, CKU_USER, CKU_CONTEXT_SPECIFIC). Anything
    // larger, such as 3, is refused before the session is touched.
    if (userType > CKU_CONTEXT_SPECIFIC) return CKR_USER_TYPE_INVALID;
    return call::with_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
      return s.login(t, userType, pPin, ulPinLen);
    });
  });
}

VT_EXPORT CK_RV C_Logout(CK_SESSION_HANDLE hSession) {
  return call::locked_session_token(hSession, [](pkcs11_session& s, pkcs11_token& t) { return s.logout(t); });
}

VT_EXPORT CK_RV M_UnblockUserPin(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pSoPin,
                                 CK_ULONG ulSoPinLen, CK_UTF8CHAR_PTR pNewPin,
                                 CK_ULONG ulNewPinLen) {
  // Both PINs go to unblock_user_pin as given. The vendor exports below follow the same
  // session-and-token pattern, with no checks at this level.
  return call::locked_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.unblock_user_pin(t, pSoPin, ulSoPinLen, pNewPin, ulNewPinLen);
  });
}

VT_EXPORT CK_RV M_RemoteUnblockPin(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pUnblockCode,
                                   CK_ULONG ulCodeLen, CK_UTF8CHAR_PTR pNewPin,
                                   CK_ULONG ulNewPinLen) {
  return call::locked_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.remote_unblock_pin(t, pUnblockCode, ulCodeLen, pNewPin, ulNewPinLen);
  });
}

VT_EXPORT CK_RV M_SetTokenLabel(CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pLabel) {
  return call::locked_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.set_token_label(t, pLabel);
  });
}

VT_EXPORT CK_RV M_ReloadObjects(CK_SESSION_HANDLE hSession) {
  return call::locked_session_token(hSession,
                                    [](pkcs11_session& s, pkcs11_token& t) { return s.reload_objects(t); });
}

VT_EXPORT CK_RV M_CheckUserLogin(CK_SESSION_HANDLE hSession) {
  return call::locked_session_token(hSession,
                                    [](pkcs11_session& s, pkcs11_token& t) { return s.check_user_login(t); });
}

VT_EXPORT CK_RV M_FormatToken(CK_SESSION_HANDLE hSession, M_FORMAT_INFO* pFormat) {
  return call::locked_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.format_token(t, pFormat);
  });
}

VT_EXPORT CK_RV M_UpdateSessionState(CK_SESSION_HANDLE hSession, CK_ULONG ulLoginState) {
  return call::locked_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
    return s.update_session_state(t, ulLoginState);
  });
}

}  // extern "C"
