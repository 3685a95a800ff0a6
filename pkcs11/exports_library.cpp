// Library-level exports: initialisation, information, the function tables'
// retrieval, and the exports that answer a fixed code.
#include "pkcs11/function_lists.h"
#include "pkcs11/pkcs11_call.h"
#include "pkcs11/pkcs11_export.h"
#include "pkcs11/pkcs11_ext.h"
#include "pkcs11/slots/blank_padded.h"

using namespace vt;

namespace {

// Returns the fixed code from inside call::locked, so these stubs pass through the same lock as
// the working exports instead of answering straight away.
CK_RV not_supported_under_lock() {
  return call::locked([] { return CKR_FUNCTION_NOT_SUPPORTED; });
}

CK_RV not_parallel_under_lock() {
  return call::locked([] { return CKR_FUNCTION_NOT_PARALLEL; });
}

}  // namespace

extern "C" {

VT_EXPORT CK_RV C_Initialize(CK_VOID_PTR pInitArgs) {
  // Guarded but not locked. Core state is brought up only after library().initialize returns
  // CKR_OK, so a failed initialise leaves core untouched.
  return call::guarded([&] {
    const CK_RV rv = library().initialize(pInitArgs);
    if (rv == CKR_OK) core().initialize();
    return rv;
  });
}

VT_EXPORT CK_RV C_Finalize(CK_VOID_PTR pReserved) {
  return call::guarded([&] {
    // Finalising runs in three steps. If begin_finalize refuses, neither core().finalize nor
    // end_finalize runs, and its code is returned.
    const CK_RV rv = library().begin_finalize(pReserved);
    if (rv != CKR_OK) return rv;
    core().finalize();
    library().end_finalize();
    return CKR_OK;
  });
}

VT_EXPORT CK_RV C_GetInfo(CK_INFO_PTR pInfo) {
  return call::locked([&] {
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    // Reports cryptoki 2.40 although the function table carries version 2.2. The flags stay zero.
    pInfo->cryptokiVersion = {2, 40};
    // Each text field goes through blank_padded with the field's full size taken from sizeof.
    blank_padded(pInfo->manufacturerID, sizeof pInfo->manufacturerID, "Talvern Technology");
    pInfo->flags = 0;
    blank_padded(pInfo->libraryDescription, sizeof pInfo->libraryDescription, "Talvern PKCS11# Library");
    pInfo->libraryVersion = {2, 0};
    return CKR_OK;
  });
}

VT_EXPORT CK_RV C_GetFunctionList(CK_FUNCTION_LIST_PTR_PTR ppFunctionList) {
  // There is no lock and no initialisation check, so the static table can be fetched before
  // C_Initialize; the same holds for M_GetExtFunctionList.
  if (!ppFunctionList) return CKR_ARGUMENTS_BAD;
  *ppFunctionList = &function_list;
  return CKR_OK;
}

VT_EXPORT CK_RV M_GetExtFunctionList(M_FUNCTION_LIST** ppList) {
  if (!ppList) return CKR_ARGUMENTS_BAD;
  *ppList = &ext_function_list;
  return CKR_OK;
}

VT_EXPORT CK_RV C_GetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG_PTR) {
  return not_supported_under_lock();
}

VT_EXPORT CK_RV C_SetOperationState(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_OBJECT_HANDLE,
                                    CK_OBJECT_HANDLE) {
  return not_supported_under_lock();
}

VT_EXPORT CK_RV C_SignRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return not_supported_under_lock();
}

VT_EXPORT CK_RV C_VerifyRecoverInit(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE) {
  return not_supported_under_lock();
}

VT_EXPORT CK_RV C_VerifyRecover(CK_SESSION_HANDLE, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                                CK_ULONG_PTR) {
  return not_supported_under_lock();
}

VT_EXPORT CK_RV C_GetFunctionStatus(CK_SESSION_HANDLE) { return not_parallel_under_lock(); }

VT_EXPORT CK_RV C_CancelFunction(CK_SESSION_HANDLE) { return not_parallel_under_lock(); }

VT_EXPORT CK_RV C_SignRecover(CK_SESSION_HANDLE hSession, CK_BYTE_PTR, CK_ULONG, CK_BYTE_PTR,
                              CK_ULONG_PTR) {
  // Unlike the other unsupported stubs, this one resolves the session handle first. A handle that
  // with_session rejects gets that error instead of CKR_FUNCTION_NOT_SUPPORTED.
  return call::locked([&] {
    return call::with_session(hSession, [](pkcs11_session&) { return CKR_FUNCTION_NOT_SUPPORTED; });
  });
}

}  // extern "C"
