// Test-only exports of vantoriaa_pkcs11_core_test: they reach into the core
// the way later layers will (tokens found on readers, sessions opened), so
// that the call frames can be driven through every step of their lookups.
#include <memory>

#include "pkcs11/pkcs11_call.h"
#include "pkcs11/pkcs11_export.h"

using namespace vt;

extern "C" {

// Drops every token and session.
VT_EXPORT void vt_test_reset() {
  core().session_mgr().clear();
  core().token_mgr().clear();
}

// A token without a reader in `slot`.
VT_EXPORT void vt_test_add_token(CK_SLOT_ID slot) {
  core().token_mgr().add(std::make_unique<pkcs11_token>(""))->set_slot_id(slot);
}

// A read-write session on `slot` (with or without a token there) in `state`.
VT_EXPORT CK_SESSION_HANDLE vt_test_add_session(CK_SLOT_ID slot, CK_STATE state) {
  pkcs11_session* s =
      core().session_mgr().create(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr);
  s->set_state(state);
  return s->handle();
}

// Runs `fn(arg)` inside a locked call, as any locked export runs its server.
VT_EXPORT CK_RV vt_test_in_locked_call(void (*fn)(void*), void* arg) {
  return call::locked([&] {
    fn(arg);
    return CKR_OK;
  });
}

}  // extern "C"
