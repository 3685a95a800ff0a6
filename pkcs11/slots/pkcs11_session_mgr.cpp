#include "pkcs11/slots/pkcs11_session_mgr.h"

#include <atomic>
#include <memory>
#include <new>

namespace vt {
namespace {

std::atomic<CK_SESSION_HANDLE> next_handle{1000};

}  // namespace

pkcs11_session_mgr::~pkcs11_session_mgr() = default;

pkcs11_session* pkcs11_session_mgr::find(CK_SESSION_HANDLE handle) const {
  return sessions_.find_if([handle](const pkcs11_session& s) { return s.handle() == handle; });
}

pkcs11_session* pkcs11_session_mgr::create(CK_SLOT_ID slot, CK_FLAGS flags,
                                           CK_VOID_PTR application, CK_NOTIFY notify) {
  return sessions_.append(
      std::make_unique<pkcs11_session>(next_handle++, slot, flags, application, notify));
}

bool pkcs11_session_mgr::remove(const pkcs11_session* session) { return sessions_.remove(session); }

void pkcs11_session_mgr::clear() { sessions_.clear(); }

void pkcs11_session_mgr::forget_all() noexcept {
  // Deliberately leaked: these are the child's copies of the parent's sessions.
  auto* abandoned = new (std::nothrow) pkcs11_node_list<pkcs11_session>(std::move(sessions_));
  (void)abandoned;
  sessions_ = pkcs11_node_list<pkcs11_session>();
}

CK_RV pkcs11_session_mgr::open_session(pkcs11_token&, CK_FLAGS, CK_VOID_PTR, CK_NOTIFY,
                                       CK_SESSION_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session_mgr::close_session(pkcs11_session&) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV pkcs11_session_mgr::close_all_sessions(CK_SLOT_ID, pkcs11_token*) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // namespace vt
