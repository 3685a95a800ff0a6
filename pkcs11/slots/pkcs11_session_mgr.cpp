/*
 * Holds every open session of every slot in one list and gives each one a handle from a
 * process-wide counter. open_session, close_session and close_all_sessions keep the token's
 * session counts in step with the list, and a new session's state follows the token's login state.
 * update_states carries a login change to each session of a slot. forget_all gives up the list
 * without destroying its sessions.
 */
#include "pkcs11/slots/pkcs11_session_mgr.h"

#include <atomic>
#include <memory>
#include <new>

#include "pkcs11/slots/pkcs11_token.h"

namespace vt {
namespace {

// Atomic so that sessions created at the same time get different handles; clear and forget_all
// leave the counter as it is, so handles from before are not handed out again.
std::atomic<CK_SESSION_HANDLE> next_handle{1000};

}  // namespace

pkcs11_session_mgr::~pkcs11_session_mgr() = default;

pkcs11_session* pkcs11_session_mgr::find(CK_SESSION_HANDLE handle) const {
  return sessions_.find_if([handle](const pkcs11_session& s) { return s.handle() == handle; });
}

pkcs11_session* pkcs11_session_mgr::create(CK_SLOT_ID slot, CK_FLAGS flags,
                                           CK_VOID_PTR application, CK_NOTIFY notify) {
  // Post-increment: the first session gets 1000, the next 1001.
  return sessions_.append(
      std::make_unique<pkcs11_session>(*this, next_handle++, slot, flags, application, notify));
}

bool pkcs11_session_mgr::remove(const pkcs11_session* session) { return sessions_.remove(session); }

void pkcs11_session_mgr::clear() { sessions_.clear(); }

void pkcs11_session_mgr::discard_slot(CK_SLOT_ID slot) {
  sessions_.remove_if([slot](const pkcs11_session& s) { return s.slot_id() == slot; });
}

void pkcs11_session_mgr::forget_all() noexcept {
  // Deliberately leaked: these are the child's copies of the parent's sessions.
  auto* abandoned = new (std::nothrow) pkcs11_node_list<pkcs11_session>(std::move(sessions_));
  (void)abandoned;
  // Assigning a fresh list makes the manager usable again after the move, whatever state the
  // moved-from list was left in.
  sessions_ = pkcs11_node_list<pkcs11_session>();
}

void pkcs11_session_mgr::update_states(CK_SLOT_ID slot, int login_state) {
  for (pkcs11_session& s : sessions_) {
    if (s.slot_id() != slot) continue;
    // A read-only session would be refused beside the SO, so it keeps the state it had.
    if (!s.read_write() && login_state == LOGIN_SO) continue;
    (void)s.state_from_login(login_state);
  }
}

CK_RV pkcs11_session_mgr::open_session(pkcs11_token& t, CK_FLAGS flags, CK_VOID_PTR application,
                                       CK_NOTIFY notify, CK_SESSION_HANDLE_PTR session) {
  const bool read_write = (flags & CKF_RW_SESSION) != 0;
  // This test comes before creation, so a refused read-only open leaves nothing behind.
  if (!read_write) {
    const CK_SLOT_ID slot = t.slot_id();
    if (sessions_.find_if([slot](const pkcs11_session& s) {
          return s.slot_id() == slot && s.state() == CKS_RW_SO_FUNCTIONS;
        }))
      return CKR_SESSION_READ_WRITE_SO_EXISTS;
  }
  // Only the serial and read-write bits are stored; any other bits the caller passed are dropped.
  pkcs11_session* s = create(t.slot_id(), read_write ? CKF_SERIAL_SESSION | CKF_RW_SESSION : CKF_SERIAL_SESSION,
                             application, notify);
  // The new session is removed again if its state cannot follow the login, and the token counts it
  // only after this succeeds.
  if (CK_RV rv = s->state_from_login(t.login_state()); rv != CKR_OK) {
    remove(s);
    return rv;
  }
  t.session_opened(read_write);
  *session = s->handle();
  return CKR_OK;
}

CK_RV pkcs11_session_mgr::close_session(pkcs11_session& s, pkcs11_token* t) {
  // A null token means the slot's token is gone; the session is still removed.
  if (t != nullptr) t->session_closed(s.handle(), s.read_write());
  remove(&s);
  return CKR_OK;
}

CK_RV pkcs11_session_mgr::close_all_sessions(CK_SLOT_ID slot, pkcs11_token* t) {
  // The search starts over after each removal instead of walking a list that is being changed.
  while (pkcs11_session* s = sessions_.find_if([slot](const pkcs11_session& x) { return x.slot_id() == slot; })) {
    if (t != nullptr) t->session_closed(s->handle(), s->read_write());
    remove(s);
  }
  // The token logs out once the slot has no sessions left; its result is dropped and CKR_OK is
  // always returned.
  if (t != nullptr) (void)t->logout();
  return CKR_OK;
}

}  // namespace vt
