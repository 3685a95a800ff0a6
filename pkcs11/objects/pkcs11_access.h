// Who may read, change and see an object: the caller's access level (from its
// session state) against the object's kind (session/token, public/private).
#pragma once

#include <p11-kit/pkcs11.h>

namespace vt {

// Access level of a session. Values outside 0..4 can occur (a state the
// session does not know) and grant nothing.
enum class pkcs11_access_level : int {
  ro_public = 0,
  rw_public = 1,
  ro_user = 2,
  rw_user = 3,
  rw_so = 4,
};

// Object kind, from CKA_TOKEN and CKA_PRIVATE (absent counts as false).
enum class pkcs11_object_kind : int {
  session_public = 1,
  session_private = 2,
  token_public = 3,
  token_private = 4,
};

// Session state to access level; an unknown state is treated as RO public.
pkcs11_access_level access_level_from_state(CK_STATE state);

// Create, modify, copy and destroy rule.
bool access_may_modify(pkcs11_access_level level, pkcs11_object_kind kind);

// Why the modify rule refused `level`: a read-write session lacks the
// user's login, a read-only one the right to write.
CK_RV access_refusal(pkcs11_access_level level);

// Read rule: users see every object, everyone else only public ones. The
// authorisation check (pkcs11_authorisation.h) and searches apply it.
bool access_may_read(pkcs11_access_level level, pkcs11_object_kind kind);

}  // namespace vt
