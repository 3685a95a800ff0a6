/*
 * Holds one open session: its slot, flags, PKCS#11 session state and at most one object search,
 * and carries the session-level commands over to its token. The token keeps the login state, and
 * each session derives its own state from it through state_from_login. Commands that may change
 * the login state report any change to the session manager, so every session of the slot follows.
 * A search lasts from find_objects_init to find_objects_final, and find_objects can still run
 * after its token has gone.
 */
#include "pkcs11/slots/pkcs11_session.h"

#include <cstdint>

#include "pkcs11/objects/pkcs11_object_finder.h"
#include "pkcs11/slots/pkcs11_session_mgr.h"
#include "pkcs11/slots/pkcs11_token.h"

namespace vt {

pkcs11_session::pkcs11_session(pkcs11_session_mgr& owner, CK_SESSION_HANDLE handle, CK_SLOT_ID slot,
                               CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify)
    : owner_(owner),
      application_(application),
      notify_(notify),
      state_((flags & CKF_RW_SESSION) ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION),
      flags_(flags),
      handle_(handle),
      slot_id_(slot) {}

// Destroys the search with the session (and, with it, every operation).
pkcs11_session::~pkcs11_session() = default;

// Read-write sessions take any login state. In a read-only session, a user login gives
// CKS_RO_USER_FUNCTIONS and nobody gives CKS_RO_PUBLIC_SESSION.
CK_RV pkcs11_session::state_from_login(int login_state) noexcept {
  if (read_write()) {
    state_ = login_state == LOGIN_SO     ? CKS_RW_SO_FUNCTIONS
             : login_state == LOGIN_USER ? CKS_RW_USER_FUNCTIONS
                                         : CKS_RW_PUBLIC_SESSION;
    return CKR_OK;
  }
  // A read-only session cannot show an SO login: it keeps its old state and reports the conflict.
  if (login_state == LOGIN_SO) return CKR_SESSION_READ_WRITE_SO_EXISTS;
  state_ = login_state == LOGIN_USER ? CKS_RO_USER_FUNCTIONS : CKS_RO_PUBLIC_SESSION;
  return CKR_OK;
}

std::shared_ptr<pkcs11_object> pkcs11_session::authorised_object(pkcs11_token& t, CK_OBJECT_HANDLE handle,
                                                                 object_use use, CK_RV& rv,
                                                                 const pkcs11_object* wrapping_key) const {
  return vt::authorised_object(t.objects(), handle, access_level(), use, rv, wrapping_key);
}

// ---- Login and PINs ---------------------------------------------------------

template <class F>
CK_RV pkcs11_session::pin_command(pkcs11_token& t, F&& command) {
  // Only a change in the login state is passed to the manager. For example, a failed command that
  // ends the user's login on the card still updates every session of the slot.
  const int before = t.login_state();
  const CK_RV rv = command();
  if (t.login_state() != before) owner_.update_states(slot_id_, t.login_state());
  return rv;
}

CK_RV pkcs11_session::init_pin(pkcs11_token& t, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len) {
  return t.init_user_pin(pin, pin_len);
}

CK_RV pkcs11_session::set_pin(pkcs11_token& t, CK_UTF8CHAR_PTR old_pin, CK_ULONG old_len, CK_UTF8CHAR_PTR new_pin,
                              CK_ULONG new_len) {
  std::uint8_t pin = 0;
  // Chooses the PIN from the stored state_, which changes only through state_from_login. Both
  // public and user read-write sessions change the user PIN.
  switch (state_) {
    case CKS_RW_PUBLIC_SESSION:
    case CKS_RW_USER_FUNCTIONS: pin = pkcs11_token::USER_PIN; break;
    case CKS_RW_SO_FUNCTIONS: pin = pkcs11_token::SO_PIN; break;
    default: return CKR_SESSION_READ_ONLY;
  }
  return pin_command(t, [&] { return t.change_pin(pin, old_pin, old_len, new_pin, new_len); });
}

CK_RV pkcs11_session::get_session_info(pkcs11_token& t, CK_SESSION_INFO& info) {
  // The state is refreshed from the token first; on an error, info is left unfilled.
  if (CK_RV rv = state_from_login(t.login_state()); rv != CKR_OK) return rv;
  info.slotID = slot_id_;
  info.state = state_;
  info.flags = flags_;
  info.ulDeviceError = 0;
  return CKR_OK;
}

CK_RV pkcs11_session::login(pkcs11_token& t, CK_USER_TYPE user, CK_UTF8CHAR_PTR pin, CK_ULONG pin_len) {
  const int before = t.login_state();
  const CK_RV rv = t.login(user, pin, pin_len);
  // A context-specific login changes nobody's state, unless its wrong PIN
  // ended the user's login on the card.
  if (user != CKU_CONTEXT_SPECIFIC || t.login_state() != before) owner_.update_states(slot_id_, t.login_state());
  // To the caller, a login that reports CKR_NEW_PIN_MODE has succeeded.
  return rv == CKR_NEW_PIN_MODE ? CKR_OK : rv;
}

CK_RV pkcs11_session::logout(pkcs11_token& t) {
  // Read before the logout, so that the result says whether anyone was logged in. The sessions are
  // updated and the logout's own result ignored in either case.
  const bool nobody = t.nobody_logged_in();
  (void)t.logout();
  owner_.update_states(slot_id_, t.login_state());
  return nobody ? CKR_USER_NOT_LOGGED_IN : CKR_OK;
}

CK_RV pkcs11_session::find_objects_init(pkcs11_token& t, CK_ATTRIBUTE_PTR tmpl, CK_ULONG count) {
  // A running search ends only with C_FindObjectsFinal.
  if (search_) return CKR_OPERATION_ACTIVE;
  (void)t.load_for_template(tmpl, count);
  auto search = std::make_unique<pkcs11_object_finder>();
  // search_ is set only after a successful init, so a failed init leaves no search active and a
  // new init may follow.
  if (CK_RV rv = search->init(tmpl, count); rv != CKR_OK) return rv;
  search_ = std::move(search);
  return CKR_OK;
}

CK_RV pkcs11_session::find_objects(pkcs11_token* t, CK_OBJECT_HANDLE_PTR objects, CK_ULONG max_count,
                                   CK_ULONG_PTR count) {
  if (!search_) return CKR_OPERATION_NOT_INITIALIZED;
  if (t == nullptr) {
    *count = 0;  // the token and its objects are gone
    return CKR_OK;
  }
  // The search filters the token's objects by this session's access level.
  return search_->next(t->objects(), t, access_level(), objects, max_count, count);
}

CK_RV pkcs11_session::find_objects_final() {
  // Also succeeds when no search is active.
  search_.reset();
  return CKR_OK;
}

CK_RV pkcs11_session::seed_random(pkcs11_token&, CK_BYTE_PTR, CK_ULONG) {
  return CKR_OK;  // the seed is ignored: the card makes its own randomness
}

CK_RV pkcs11_session::generate_random(pkcs11_token& t, CK_BYTE_PTR out, CK_ULONG len) {
  return t.generate_random(out, len);
}

CK_RV pkcs11_session::unblock_user_pin(pkcs11_token& t, CK_UTF8CHAR_PTR so_pin, CK_ULONG so_pin_len,
                                        CK_UTF8CHAR_PTR new_pin, CK_ULONG new_pin_len) {
  return pin_command(t, [&] { return t.unblock_user_pin(so_pin, so_pin_len, new_pin, new_pin_len); });
}

CK_RV pkcs11_session::remote_unblock_pin(pkcs11_token& t, CK_BYTE_PTR code, CK_ULONG code_len,
                                          CK_UTF8CHAR_PTR new_pin, CK_ULONG new_pin_len) {
  return pin_command(t, [&] { return t.remote_unblock_pin(code, code_len, new_pin, new_pin_len); });
}

CK_RV pkcs11_session::set_token_label(pkcs11_token& t, CK_UTF8CHAR_PTR label) { return t.set_label(label); }

CK_RV pkcs11_session::reload_objects(pkcs11_token& t) { return t.reload_objects(); }

CK_RV pkcs11_session::check_user_login(pkcs11_token& t) {
  // When nobody is logged in this reports CKR_SESSION_READ_ONLY, not a login error.
  return t.nobody_logged_in() ? CKR_SESSION_READ_ONLY : CKR_OK;
}

CK_RV pkcs11_session::format_token(pkcs11_token& t, M_FORMAT_INFO* format) {
  if (format == nullptr) return CKR_ARGUMENTS_BAD;
  return t.format(*format);
}

// Lowering to "nobody" is always allowed; claiming a login needs the card to
// hold that user's PIN verified (the SO's for the SO state, the user's for
// the user state). Other sessions of the slot follow at their next login,
// logout or C_GetSessionInfo.
CK_RV pkcs11_session::update_session_state(pkcs11_token& t, CK_ULONG login_state) {
  // Accepts only 0 (SO), 1 (user) and 2 (nobody); a value of 3 gives CKR_ARGUMENTS_BAD.
  if (login_state > LOGIN_NOBODY) return CKR_ARGUMENTS_BAD;
  const int state = static_cast<int>(login_state);
  if (state != LOGIN_NOBODY && !t.pin_verified(state == LOGIN_SO ? pkcs11_token::SO_PIN : pkcs11_token::USER_PIN))
    return CKR_USER_NOT_LOGGED_IN;
  (void)state_from_login(state);
  t.set_login_state(state);
  return CKR_OK;
}

}  // namespace vt
