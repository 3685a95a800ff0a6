/*
 * Maps a session state to an access level, applies the level-against-kind rules for reading and
 * modifying objects, and gives the error that explains a modify refusal. The two private helpers
 * split the four object kinds along the public/private and session/token lines.
 */
#include "pkcs11/objects/pkcs11_access.h"

namespace vt {

// Any state other than the four listed, CKS_RO_PUBLIC_SESSION included, falls to ro_public.
pkcs11_access_level access_level_from_state(CK_STATE state) {
  switch (state) {
    case CKS_RW_PUBLIC_SESSION: return pkcs11_access_level::rw_public;
    case CKS_RO_USER_FUNCTIONS: return pkcs11_access_level::ro_user;
    case CKS_RW_USER_FUNCTIONS: return pkcs11_access_level::rw_user;
    case CKS_RW_SO_FUNCTIONS: return pkcs11_access_level::rw_so;
    default: return pkcs11_access_level::ro_public;
  }
}

namespace {

bool is_public(pkcs11_object_kind kind) {
  return kind == pkcs11_object_kind::session_public || kind == pkcs11_object_kind::token_public;
}

bool is_session(pkcs11_object_kind kind) {
  return kind == pkcs11_object_kind::session_public || kind == pkcs11_object_kind::session_private;
}

}  // namespace

// rw_user may modify every kind, rw_so and rw_public only public objects (session or token),
// ro_user only session objects, and ro_public just session_public ones; a level outside the enum
// reaches the final false.
bool access_may_modify(pkcs11_access_level level, pkcs11_object_kind kind) {
  switch (level) {
    case pkcs11_access_level::ro_public: return kind == pkcs11_object_kind::session_public;
    case pkcs11_access_level::rw_public: return is_public(kind);
    case pkcs11_access_level::ro_user: return is_session(kind);
    case pkcs11_access_level::rw_user: return true;
    case pkcs11_access_level::rw_so: return is_public(kind);
  }
  return false;
}

// Read-write levels are refused for lack of a login, all others for being read-only; e.g. ro_user
// touching a token object gets CKR_SESSION_READ_ONLY.
CK_RV access_refusal(pkcs11_access_level level) {
  switch (level) {
    case pkcs11_access_level::rw_public:
    case pkcs11_access_level::rw_user:
    case pkcs11_access_level::rw_so: return CKR_USER_NOT_LOGGED_IN;
    default: return CKR_SESSION_READ_ONLY;
  }
}

bool access_may_read(pkcs11_access_level level, pkcs11_object_kind kind) {
  switch (level) {
    case pkcs11_access_level::ro_user:
    case pkcs11_access_level::rw_user: return true;
    case pkcs11_access_level::ro_public:
    case pkcs11_access_level::rw_public:
    // rw_so sees what the public levels see: public objects only.
    case pkcs11_access_level::rw_so: return is_public(kind);
  }
  return false;
}

}  // namespace vt
