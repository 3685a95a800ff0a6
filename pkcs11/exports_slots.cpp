// Exports that address a slot: slot and token information, mechanisms, token
// initialisation, slot events and the vendor PIN and device information.
#include "pkcs11/pkcs11_call.h"
#include "pkcs11/pkcs11_export.h"
#include "pkcs11/pkcs11_ext.h"
#include "platform/thread.h"

using namespace vt;

namespace {

// A token-information refresh that ends with "file not found" gets one more
// try after this pause.
constexpr unsigned token_info_retry_ms = 300;
constexpr CK_RV sw_file_not_found = 0x6A82;

}  // namespace

extern "C" {

VT_EXPORT CK_RV C_GetSlotList(CK_BBOOL tokenPresent, CK_SLOT_ID_PTR pSlotList,
                              CK_ULONG_PTR pulCount) {
  return call::locked([&] {
    if (!pulCount) return CKR_ARGUMENTS_BAD;
    return core().token_mgr().get_slot_list(tokenPresent, pSlotList, pulCount);
  });
}

VT_EXPORT CK_RV C_GetSlotInfo(CK_SLOT_ID slotID, CK_SLOT_INFO_PTR pInfo) {
  return call::locked([&] {
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    return core().token_mgr().get_slot_info(slotID, *pInfo);
  });
}

VT_EXPORT CK_RV C_GetTokenInfo(CK_SLOT_ID slotID, CK_TOKEN_INFO_PTR pInfo) {
  return call::locked([&] {
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    return call::with_slot_token(slotID, [&](pkcs11_token& t) {
      CK_RV rv = t.get_token_info(*pInfo);
      if (rv != sw_file_not_found) return rv;
      platform::sleep_ms(token_info_retry_ms);  // still under the lock
      return t.get_token_info(*pInfo);
    });
  });
}

VT_EXPORT CK_RV C_GetMechanismList(CK_SLOT_ID slotID, CK_MECHANISM_TYPE_PTR pMechanismList,
                                   CK_ULONG_PTR pulCount) {
  return call::locked([&] {
    if (!pulCount) return CKR_ARGUMENTS_BAD;
    return call::with_slot_token(slotID, [&](pkcs11_token& t) {
      return t.get_mechanism_list(pMechanismList, pulCount);
    });
  });
}

VT_EXPORT CK_RV C_GetMechanismInfo(CK_SLOT_ID slotID, CK_MECHANISM_TYPE type,
                                   CK_MECHANISM_INFO_PTR pInfo) {
  return call::locked([&] {
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    return call::with_slot_token(slotID, [&](pkcs11_token& t) {
      return t.get_mechanism_info(type, *pInfo);
    });
  });
}

VT_EXPORT CK_RV C_InitToken(CK_SLOT_ID slotID, CK_UTF8CHAR_PTR pPin, CK_ULONG ulPinLen,
                            CK_UTF8CHAR_PTR pLabel) {
  return call::locked([&] {
    return call::with_slot_token(slotID, [&](pkcs11_token& t) {
      return t.init_token(pPin, ulPinLen, pLabel);
    });
  });
}

// Not under the library lock: it may wait for a long time, and takes the
// lock itself for each short look at the slot-event queue. pReserved is
// ignored; an event has nowhere to go without pSlot.
VT_EXPORT CK_RV C_WaitForSlotEvent(CK_FLAGS flags, CK_SLOT_ID_PTR pSlot, CK_VOID_PTR) {
  return call::guarded([&] {
    library_call in_call;  // C_Finalize ends the wait and waits for it
    if (call::uninitialised()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    if (flags != 0 && flags != CKF_DONT_BLOCK) return CKR_ARGUMENTS_BAD;
    if (!pSlot) return CKR_ARGUMENTS_BAD;
    return core().wait_for_slot_event(flags, pSlot);
  });
}

VT_EXPORT CK_RV M_GetUserInfo(CK_SLOT_ID slotID, CK_USER_TYPE userType, M_USER_INFO* pInfo) {
  return call::locked([&] {
    if (!pInfo) return CKR_ARGUMENTS_BAD;
    return call::with_slot_token(slotID, [&](pkcs11_token& t) {
      return t.get_user_info(userType, pInfo);
    });
  });
}

VT_EXPORT CK_RV M_GetTokenExtInfo(CK_SLOT_ID slotID, CK_BYTE_PTR pInfo) {
  return call::locked([&] {
    return call::with_slot_token(slotID, [&](pkcs11_token& t) { return t.get_ext_info(pInfo); });
  });
}

VT_EXPORT CK_RV M_CancelWaitForSlotEvent(CK_ULONG flag) {
  return call::locked([&] {
    core().watcher_enabled() = flag != 0;
    return CKR_OK;
  });
}

}  // extern "C"
