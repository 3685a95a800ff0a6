#include "pkcs11/slots/pkcs11_token.h"

namespace vt {

pkcs11_token::pkcs11_token(std::string_view reader_name) : reader_name_(reader_name) {}

pkcs11_token::~pkcs11_token() = default;

pkcs11_object* pkcs11_token::find_object(CK_OBJECT_HANDLE) { return nullptr; }

CK_RV pkcs11_token::get_token_info(CK_TOKEN_INFO&) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV pkcs11_token::get_mechanism_list(CK_MECHANISM_TYPE_PTR, CK_ULONG_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_token::get_mechanism_info(CK_MECHANISM_TYPE, CK_MECHANISM_INFO&) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_token::init_token(CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_token::get_user_info(CK_USER_TYPE, M_USER_INFO*) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV pkcs11_token::get_ext_info(CK_BYTE_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }

}  // namespace vt
