// Test-only exports: what the slot watcher does after a reader notification
// (a rescan under the library lock) and what C_WaitForSlotEvent reads.
#include "pkcs11/pkcs11_call.h"
#include "pkcs11/pkcs11_export.h"

using namespace vt;

extern "C" {

VT_EXPORT CK_RV vt_test_rescan() {
  return call::locked([] { return core().token_mgr().rescan(); });
}

// The next pending slot event, or -1.
VT_EXPORT CK_SLOT_ID vt_test_take_event() {
  CK_SLOT_ID slot = pkcs11_token_mgr::no_event;
  (void)call::locked([&] {
    slot = core().token_mgr().take_event();
    return CKR_OK;
  });
  return slot;
}

}  // extern "C"
