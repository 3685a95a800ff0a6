// The module's vendor extension interface: the M_ exports and the
// M_FUNCTION_LIST that M_GetExtFunctionList hands out.
#pragma once

#include <p11-kit/pkcs11.h>

#include <stdint.h>

#include "pkcs11/common/pkcs11_vendor.h"

#if defined(_WIN32)
#pragma pack(push, 1)
#endif

extern "C" {

struct M_FUNCTION_LIST;

#define VT_DECLARE_M_FUNCTION(name, args) \
  typedef CK_RV(*CK_##name) args;          \
  CK_RV CK_SPEC name args

VT_DECLARE_M_FUNCTION(M_GetUserInfo, (CK_SLOT_ID slotID, CK_USER_TYPE userType, M_USER_INFO* pInfo));
VT_DECLARE_M_FUNCTION(M_GetExtFunctionList, (M_FUNCTION_LIST * *ppList));
VT_DECLARE_M_FUNCTION(M_UnblockUserPin,
                      (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pSoPin, CK_ULONG ulSoPinLen,
                       CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen));
VT_DECLARE_M_FUNCTION(M_SetTokenLabel, (CK_SESSION_HANDLE hSession, CK_UTF8CHAR_PTR pLabel));
VT_DECLARE_M_FUNCTION(M_FormatToken, (CK_SESSION_HANDLE hSession, M_FORMAT_INFO* pFormat));
VT_DECLARE_M_FUNCTION(M_CreateContainer, (CK_SESSION_HANDLE hSession, const char* pName));
VT_DECLARE_M_FUNCTION(M_DeleteContainer, (CK_SESSION_HANDLE hSession, const char* pName));
// Writes every container name followed by a zero byte; size queries as in PKCS#11.
VT_DECLARE_M_FUNCTION(M_EnumContainer,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pBuffer, CK_ULONG_PTR pulLength));
VT_DECLARE_M_FUNCTION(M_GetContainerInfo,
                      (CK_SESSION_HANDLE hSession, const char* pName, CK_ULONG ulReserved,
                       CK_ULONG_PTR pulSignKeyBits, CK_ULONG_PTR pulExchangeKeyBits,
                       CK_BYTE_PTR pbSignCert, CK_BYTE_PTR pbExchangeCert));
VT_DECLARE_M_FUNCTION(M_ReloadObjects, (CK_SESSION_HANDLE hSession));
VT_DECLARE_M_FUNCTION(M_RemoteUnblockPin,
                      (CK_SESSION_HANDLE hSession, CK_BYTE_PTR pUnblockCode, CK_ULONG ulCodeLen,
                       CK_UTF8CHAR_PTR pNewPin, CK_ULONG ulNewPinLen));
// Two bytes of device information.
VT_DECLARE_M_FUNCTION(M_GetTokenExtInfo, (CK_SLOT_ID slotID, CK_BYTE_PTR pInfo));
// 0 makes C_WaitForSlotEvent wait in the calling thread instead of through
// the slot watcher; any other value restores the watcher.
VT_DECLARE_M_FUNCTION(M_CancelWaitForSlotEvent, (CK_ULONG flag));
VT_DECLARE_M_FUNCTION(M_CheckUserLogin, (CK_SESSION_HANDLE hSession));
// Login state 0 (security officer), 1 (user) or 2 (nobody).
VT_DECLARE_M_FUNCTION(M_UpdateSessionState, (CK_SESSION_HANDLE hSession, CK_ULONG ulLoginState));

#undef VT_DECLARE_M_FUNCTION

struct M_FUNCTION_LIST {
  uint32_t version;  // 1
  CK_M_GetUserInfo M_GetUserInfo;
  CK_M_GetExtFunctionList M_GetExtFunctionList;
  CK_M_UnblockUserPin M_UnblockUserPin;
  CK_M_SetTokenLabel M_SetTokenLabel;
  CK_M_FormatToken M_FormatToken;
  CK_M_CreateContainer M_CreateContainer;
  CK_M_DeleteContainer M_DeleteContainer;
  CK_M_EnumContainer M_EnumContainer;
  CK_M_GetContainerInfo M_GetContainerInfo;
  CK_M_ReloadObjects M_ReloadObjects;
  CK_M_RemoteUnblockPin M_RemoteUnblockPin;
  CK_M_GetTokenExtInfo M_GetTokenExtInfo;
  CK_M_CancelWaitForSlotEvent M_CancelWaitForSlotEvent;
};

}  // extern "C"

#if defined(_WIN32)
#pragma pack(pop)
#endif
