// The two function tables. The standard one keeps table version 2.2 (the
// interface it lists is that of 2.x; C_GetInfo reports cryptoki 2.40).
#include <cstddef>

#include "pkcs11/function_lists.h"

namespace vt {

CK_FUNCTION_LIST function_list = {
    {2, 2},
    C_Initialize,        C_Finalize,          C_GetInfo,
    C_GetFunctionList,   C_GetSlotList,       C_GetSlotInfo,
    C_GetTokenInfo,      C_GetMechanismList,  C_GetMechanismInfo,
    C_InitToken,         C_InitPIN,           C_SetPIN,
    C_OpenSession,       C_CloseSession,      C_CloseAllSessions,
    C_GetSessionInfo,    C_GetOperationState, C_SetOperationState,
    C_Login,             C_Logout,            C_CreateObject,
    C_CopyObject,        C_DestroyObject,     C_GetObjectSize,
    C_GetAttributeValue, C_SetAttributeValue, C_FindObjectsInit,
    C_FindObjects,       C_FindObjectsFinal,  C_EncryptInit,
    C_Encrypt,           C_EncryptUpdate,     C_EncryptFinal,
    C_DecryptInit,       C_Decrypt,           C_DecryptUpdate,
    C_DecryptFinal,      C_DigestInit,        C_Digest,
    C_DigestUpdate,      C_DigestKey,         C_DigestFinal,
    C_SignInit,          C_Sign,              C_SignUpdate,
    C_SignFinal,         C_SignRecoverInit,   C_SignRecover,
    C_VerifyInit,        C_Verify,            C_VerifyUpdate,
    C_VerifyFinal,       C_VerifyRecoverInit, C_VerifyRecover,
    C_DigestEncryptUpdate, C_DecryptDigestUpdate, C_SignEncryptUpdate,
    C_DecryptVerifyUpdate, C_GenerateKey,     C_GenerateKeyPair,
    C_WrapKey,           C_UnwrapKey,         C_DeriveKey,
    C_SeedRandom,        C_GenerateRandom,    C_GetFunctionStatus,
    C_CancelFunction,    C_WaitForSlotEvent,
};

// The table must hold exactly the 68 entry points after the version.
static_assert(sizeof(CK_FUNCTION_LIST) ==
              offsetof(CK_FUNCTION_LIST, C_Initialize) + 68 * sizeof(CK_C_Initialize));

M_FUNCTION_LIST ext_function_list = {
    1,
    M_GetUserInfo,
    M_GetExtFunctionList,
    M_UnblockUserPin,
    M_SetTokenLabel,
    M_FormatToken,
    M_CreateContainer,
    M_DeleteContainer,
    M_EnumContainer,
    M_GetContainerInfo,
    M_ReloadObjects,
    M_RemoteUnblockPin,
    M_GetTokenExtInfo,
    M_CancelWaitForSlotEvent,
};

}  // namespace vt

// Windows callers rely on the cryptoki packing of 1 byte.
#if defined(_WIN32)
static_assert(sizeof(CK_INFO) == 72);
static_assert(sizeof(CK_SLOT_INFO) == 104);
static_assert(sizeof(CK_TOKEN_INFO) == 160);
static_assert(offsetof(CK_FUNCTION_LIST, C_Initialize) == 2);
static_assert(offsetof(M_FUNCTION_LIST, M_GetUserInfo) == 4);
static_assert(sizeof(M_FUNCTION_LIST) == 4 + 13 * sizeof(void*));  // no gap after the version
#endif
