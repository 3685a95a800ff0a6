// pkcs11_session_mgr: every open session of the process, in opening order.
#pragma once

#include <p11-kit/pkcs11.h>

#include "pkcs11/common/pkcs11_node_list.h"
#include "pkcs11/slots/pkcs11_session.h"

namespace vt {

class pkcs11_token;

class pkcs11_session_mgr {
 public:
  pkcs11_session_mgr() = default;
  ~pkcs11_session_mgr();
  pkcs11_session_mgr(const pkcs11_session_mgr&) = delete;
  pkcs11_session_mgr& operator=(const pkcs11_session_mgr&) = delete;

  // First session with this handle, or null.
  pkcs11_session* find(CK_SESSION_HANDLE handle) const;
  // A new session with the next handle of the process-wide counter (1000,
  // 1001, ...; never reused while the library is loaded).
  pkcs11_session* create(CK_SLOT_ID slot, CK_FLAGS flags, CK_VOID_PTR application,
                         CK_NOTIFY notify);
  // Destroys the session; false when it is not in the list.
  bool remove(const pkcs11_session* session);
  // Destroys every session with its operations and search, telling no token.
  void clear();
  // Destroys the sessions of one slot, telling no token (its token is going).
  void discard_slot(CK_SLOT_ID slot);
  // Drops the list without running any teardown (forked child).
  void forget_all() noexcept;
  [[nodiscard]] const pkcs11_node_list<pkcs11_session>& sessions() const noexcept {
    return sessions_;
  }

  // Every session of the slot follows the token's login state; a read-only
  // session keeps its state when the SO logged in.
  void update_states(CK_SLOT_ID slot, int login_state);

  // Servers of C_OpenSession (the export has refused parallel sessions),
  // C_CloseSession and C_CloseAllSessions.
  CK_RV open_session(pkcs11_token& t, CK_FLAGS flags, CK_VOID_PTR application, CK_NOTIFY notify,
                     CK_SESSION_HANDLE_PTR session);
  // `t` is the token of the session's slot, null when the slot has no token.
  CK_RV close_session(pkcs11_session& s, pkcs11_token* t);
  CK_RV close_all_sessions(CK_SLOT_ID slot, pkcs11_token* t);

 private:
  pkcs11_node_list<pkcs11_session> sessions_;
};

}  // namespace vt
