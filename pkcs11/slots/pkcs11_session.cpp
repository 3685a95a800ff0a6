#include "pkcs11/slots/pkcs11_session.h"

namespace vt {

pkcs11_session::pkcs11_session(CK_SESSION_HANDLE handle, CK_SLOT_ID slot, CK_FLAGS flags,
                               CK_VOID_PTR application, CK_NOTIFY notify)
    : application_(application),
      notify_(notify),
      state_((flags & CKF_RW_SESSION) ? CKS_RW_PUBLIC_SESSION : CKS_RO_PUBLIC_SESSION),
      flags_(flags),
      handle_(handle),
      slot_id_(slot) {}

pkcs11_session::~pkcs11_session() = default;

// Not served yet: each export answers CKR_FUNCTION_NOT_SUPPORTED after its frame.

CK_RV pkcs11_session::init_pin(pkcs11_token&, CK_UTF8CHAR_PTR, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::set_pin(pkcs11_token&, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::get_session_info(pkcs11_token&, CK_SESSION_INFO&) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::login(pkcs11_token&, CK_USER_TYPE, CK_UTF8CHAR_PTR, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::logout(pkcs11_token&) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::create_object(pkcs11_token&, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::copy_object(pkcs11_token&, pkcs11_object&, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::destroy_object(pkcs11_token&, pkcs11_object&) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::get_object_size(pkcs11_token&, pkcs11_object&, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::get_attribute_value(pkcs11_token&, pkcs11_object&, CK_ATTRIBUTE_PTR, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::set_attribute_value(pkcs11_token&, pkcs11_object&, CK_ATTRIBUTE_PTR, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::find_objects_init(pkcs11_token&, CK_ATTRIBUTE_PTR, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::find_objects(CK_OBJECT_HANDLE_PTR, CK_ULONG, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::find_objects_final() {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::generate_key_pair(pkcs11_token&, CK_MECHANISM_PTR, CK_ATTRIBUTE_PTR, CK_ULONG, CK_ATTRIBUTE_PTR, CK_ULONG, CK_OBJECT_HANDLE_PTR, CK_OBJECT_HANDLE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::seed_random(pkcs11_token&, CK_BYTE_PTR, CK_ULONG) {
  return CKR_OK;  // the seed is ignored: the card makes its own randomness
}

CK_RV pkcs11_session::generate_random(pkcs11_token&, CK_BYTE_PTR, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::unblock_user_pin(pkcs11_token&, CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR,
                                        CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::remote_unblock_pin(pkcs11_token&, CK_BYTE_PTR, CK_ULONG, CK_UTF8CHAR_PTR, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::set_token_label(pkcs11_token&, CK_UTF8CHAR_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::reload_objects(pkcs11_token&) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::check_user_login(pkcs11_token&) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::format_token(pkcs11_token&, M_FORMAT_INFO*) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::create_container(pkcs11_token&, const char*) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::delete_container(pkcs11_token&, const char*) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::enum_container(pkcs11_token&, CK_BYTE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::get_container_info(pkcs11_token&, const char*, CK_ULONG, CK_ULONG_PTR, CK_ULONG_PTR, CK_BYTE_PTR, CK_BYTE_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_session::update_session_state(pkcs11_token&, CK_ULONG) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

}  // namespace vt
