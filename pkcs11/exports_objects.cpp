// Exports about objects, searches and containers.
#include "pkcs11/pkcs11_call.h"
#include "pkcs11/pkcs11_export.h"
#include "pkcs11/pkcs11_ext.h"

using namespace vt;

extern "C" {

// The template is forwarded without a null check, and create_object gets the session's token,
// which is resolved under the lock.
VT_EXPORT CK_RV C_CreateObject(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                               CK_ULONG ulCount, CK_OBJECT_HANDLE_PTR phObject) {
  return call::locked([&] {
    return call::with_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
      return s.create_object(t, pTemplate, ulCount, phObject);
    });
  });
}

VT_EXPORT CK_RV C_CopyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                             CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount,
                             CK_OBJECT_HANDLE_PTR phNewObject) {
  return call::locked([&] {
    // with_session_object resolves both the session and hObject before copy_object runs, so
    // copy_object receives the token and an object rather than a handle.
    return call::with_session_object(
        hSession, hObject, [&](pkcs11_session& s, pkcs11_token& t, pkcs11_object& o) {
          return s.copy_object(t, o, pTemplate, ulCount, phNewObject);
        });
  });
}

VT_EXPORT CK_RV C_DestroyObject(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject) {
  return call::locked([&] {
    // The object is looked up through the session in the same way as for copying before
    // destroy_object acts on it.
    return call::with_session_object(
        hSession, hObject,
        [&](pkcs11_session& s, pkcs11_token& t, pkcs11_object& o) { return s.destroy_object(t, o); });
  });
}

VT_EXPORT CK_RV C_GetObjectSize(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                CK_ULONG_PTR pulSize) {
  return call::locked([&] {
    return call::with_session_object(
        hSession, hObject, [&](pkcs11_session& s, pkcs11_token& t, pkcs11_object& o) {
          // pulSize goes to get_object_size unchecked.
          return s.get_object_size(t, o, pulSize);
        });
  });
}

VT_EXPORT CK_RV C_GetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  return call::locked([&] {
    // A null template is refused even when ulCount is zero, unlike C_FindObjectsInit, which
    // accepts (nullptr, 0). The check comes before the session and object lookup, so it takes
    // precedence over a bad handle.
    if (!pTemplate) return CKR_ARGUMENTS_BAD;
    return call::with_session_object(
        hSession, hObject, [&](pkcs11_session& s, pkcs11_token& t, pkcs11_object& o) {
          return s.get_attribute_value(t, o, pTemplate, ulCount);
        });
  });
}

VT_EXPORT CK_RV C_SetAttributeValue(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE hObject,
                                    CK_ATTRIBUTE_PTR pTemplate, CK_ULONG ulCount) {
  return call::locked([&] {
    // Makes the same early null-template check as C_GetAttributeValue, before the session, token
    // and object are looked up.
    if (!pTemplate) return CKR_ARGUMENTS_BAD;
    return call::with_session_object(
        hSession, hObject, [&](pkcs11_session& s, pkcs11_token& t, pkcs11_object& o) {
          return s.set_attribute_value(t, o, pTemplate, ulCount);
        });
  });
}

VT_EXPORT CK_RV C_FindObjectsInit(CK_SESSION_HANDLE hSession, CK_ATTRIBUTE_PTR pTemplate,
                                  CK_ULONG ulCount) {
  return call::locked([&] {
    // An empty search template is allowed: (nullptr, 0) continues to find_objects_init, while
    // (nullptr, 3) is refused here.
    if (!pTemplate && ulCount != 0) return CKR_ARGUMENTS_BAD;
    return call::with_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
      return s.find_objects_init(t, pTemplate, ulCount);
    });
  });
}

// A search outlives the token it ran over: a missing token is no error here,
// the session hands out no more handles. A step without room for its
// handles would lose the matches it passes: refused, the search untouched.
VT_EXPORT CK_RV C_FindObjects(CK_SESSION_HANDLE hSession, CK_OBJECT_HANDLE_PTR phObject,
                              CK_ULONG ulMaxObjectCount, CK_ULONG_PTR pulObjectCount) {
  return call::locked([&] {
    // Both output pointers must be set even when ulMaxObjectCount is zero.
    if (!pulObjectCount || !phObject) return CKR_ARGUMENTS_BAD;
    return call::with_session(hSession, [&](pkcs11_session& s) {
      // Only the session is required here. The token is looked up by the session's slot id, and
      // the pointer returned by find, which may be null, is passed to find_objects as is.
      return s.find_objects(core().token_mgr().find(s.slot_id()), phObject, ulMaxObjectCount, pulObjectCount);
    });
  });
}

// Always CKR_OK: ending a search that is not there leaves nothing to report.
VT_EXPORT CK_RV C_FindObjectsFinal(CK_SESSION_HANDLE hSession) {
  return call::locked([&] {
    (void)call::with_session(hSession, [](pkcs11_session& s) { return s.find_objects_final(); });
    return CKR_OK;
  });
}

VT_EXPORT CK_RV M_CreateContainer(CK_SESSION_HANDLE hSession, const char* pName) {
  return call::locked([&] {
    return call::with_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
      // pName is forwarded without a null check, here and in the other container exports.
      return s.create_container(t, pName);
    });
  });
}

VT_EXPORT CK_RV M_DeleteContainer(CK_SESSION_HANDLE hSession, const char* pName) {
  return call::locked([&] {
    return call::with_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
      return s.delete_container(t, pName);
    });
  });
}

VT_EXPORT CK_RV M_EnumContainer(CK_SESSION_HANDLE hSession, CK_BYTE_PTR pBuffer,
                                CK_ULONG_PTR pulLength) {
  return call::locked([&] {
    return call::with_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
      // pBuffer and pulLength go to enum_container unchecked, so enum_container decides how a null
      // buffer is treated.
      return s.enum_container(t, pBuffer, pulLength);
    });
  });
}

VT_EXPORT CK_RV M_GetContainerInfo(CK_SESSION_HANDLE hSession, const char* pName,
                                   CK_ULONG ulReserved, CK_ULONG_PTR pulSignKeyBits,
                                   CK_ULONG_PTR pulExchangeKeyBits, CK_BYTE_PTR pbSignCert,
                                   CK_BYTE_PTR pbExchangeCert) {
  return call::locked([&] {
    return call::with_session_token(hSession, [&](pkcs11_session& s, pkcs11_token& t) {
      // ulReserved and the four output pointers are passed through unchanged.
      return s.get_container_info(t, pName, ulReserved, pulSignKeyBits, pulExchangeKeyBits,
                                  pbSignCert, pbExchangeCert);
    });
  });
}

}  // extern "C"
