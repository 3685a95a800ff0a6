// The frame every locked export runs in, and the lookups the exports share.
//
//   return call::locked([&] {
//     if (!pInfo) return CKR_ARGUMENTS_BAD;          // the export's own tests
//     return call::with_session_token(h, [&](pkcs11_session& s, pkcs11_token& t) {
//       return s.get_session_info(t, *pInfo);         // its server
//     });
//   });
//
// Lookups scan the lists from the head on every call; nothing is cached.
#pragma once

#include <p11-kit/pkcs11.h>

#include <new>

#include "cardos/card_result.h"
#include "device/transaction_scope.h"
#include "pkcs11/mutex.h"
#include "pkcs11/pkcs11_core.h"
#include "pkcs11/pkcs11_library.h"

namespace vt::call {

// Runs `body` with exceptions turned into result codes: none may leave an export.
// Once the core is destroyed (an application's exit handler calling after the
// module's own destructors ran) nothing runs: the library is as if never
// initialised.
template <class F>
CK_RV guarded(F&& body) noexcept {
  if (core_gone()) return CKR_CRYPTOKI_NOT_INITIALIZED;
  try {
    return body();
  } catch (const std::bad_alloc&) {
    return CKR_HOST_MEMORY;
  } catch (...) {
    return CKR_GENERAL_ERROR;
  }
}

// The card layer's own codes 1 (the command was not sent) and 2 (no answer,
// or an answer too short to hold a status word) are no PKCS#11 results:
// they leave an export as CKR_DEVICE_ERROR. Requests the card layer would
// refuse to encode never get that far: the servers refuse them first with
// the code that fits the call. Card status words pass through unchanged.
constexpr CK_RV pkcs11_result(CK_RV rv) noexcept {
  return rv == CARD_NOT_SENT || rv == CARD_NO_RESPONSE ? CKR_DEVICE_ERROR : rv;
}

// Whether C_Initialize has not run, or C_Finalize has run since.
inline bool uninitialised() noexcept { return !library().initialised(); }

// Runs `body` under the library lock; its result leaves as pkcs11_result
// gives it. Before C_Initialize and after C_Finalize nothing runs: the call
// answers CKR_CRYPTOKI_NOT_INITIALIZED before any lookup or argument test,
// and no token hears of it. The card work of the call runs in one PC/SC
// transaction per reader, begun by its first command and ended before the
// lock is given back, so that no other application's commands come in
// between, whatever lock callbacks this one chose.
template <class F>
CK_RV locked(F&& body) noexcept {
  return guarded([&]() -> CK_RV {
    mutex guard;
    if (guard.status() != CKR_OK) return guard.status();
    if (uninitialised()) return CKR_CRYPTOKI_NOT_INITIALIZED;
    transaction_scope card_work;
    return pkcs11_result(body());
  });
}

// What a call leaves behind on its token: a card that left or was reset
// under the call changes the token list or the login (pkcs11_token_mgr::settle).
// A command the card layer could not get through on a connected token answers
// as the token's removal when its card has left, else as a device error.
template <class F>
CK_RV settled(pkcs11_token& t, F&& f) {
  CK_RV rv = f();
  if ((rv == CARD_NOT_SENT || rv == CARD_NO_RESPONSE) && t.connected()) rv = t.card_unreachable();
  core().token_mgr().settle(t);
  return rv;
}

// Token by slot ID (the readers are enumerated first when they have not been
// since C_Initialize). Without a token the call answers CKR_TOKEN_NOT_PRESENT
// for a slot of the full slot list, else CKR_SLOT_ID_INVALID.
template <class F>
CK_RV with_slot_token(CK_SLOT_ID slot, F&& f) {
  pkcs11_token_mgr& tokens = core().token_mgr();
  pkcs11_token* t = tokens.find_enumerated(slot);
  return t ? settled(*t, [&] { return f(*t); }) : tokens.no_token_result(slot);
}

// Session by handle.
template <class F>
CK_RV with_session(CK_SESSION_HANDLE h, F&& f) {
  pkcs11_session* s = core().session_mgr().find(h);
  return s ? f(*s) : CKR_SESSION_HANDLE_INVALID;
}

// The token of a session's slot.
template <class F>
CK_RV with_token_of(pkcs11_session& s, F&& f) {
  pkcs11_token* t = core().token_mgr().find(s.slot_id());
  return t ? settled(*t, [&] { return f(s, *t); }) : CKR_DEVICE_REMOVED;
}

// Session by handle, then the token of its slot.
template <class F>
CK_RV with_session_token(CK_SESSION_HANDLE h, F&& f) {
  return with_session(h, [&](pkcs11_session& s) { return with_token_of(s, f); });
}

// The whole frame of an export with no argument tests of its own: the lock,
// then the session `h` and the token of its slot.
template <class F>
CK_RV locked_session_token(CK_SESSION_HANDLE h, F&& server) noexcept {
  return locked([&] { return with_session_token(h, server); });
}

// Session, token of its slot, then the object in the token's list.
template <class F>
CK_RV with_session_object(CK_SESSION_HANDLE h, CK_OBJECT_HANDLE object, F&& f) {
  return with_session_token(h, [&](pkcs11_session& s, pkcs11_token& t) {
    pkcs11_object* o = t.find_object(object);
    return o ? f(s, t, *o) : CKR_OBJECT_HANDLE_INVALID;
  });
}

}  // namespace vt::call
