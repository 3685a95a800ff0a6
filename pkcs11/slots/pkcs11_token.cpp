#include "pkcs11/slots/pkcs11_token.h"

#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

pkcs11_token::pkcs11_token(std::string_view reader_name) : reader_name_(reader_name) {}

pkcs11_token::~pkcs11_token() = default;

pkcs11_object* pkcs11_token::find_object(CK_OBJECT_HANDLE handle) {
  return objects_.find_by_handle(handle).get();
}

CK_RV pkcs11_token::register_object(std::shared_ptr<pkcs11_object> object) {
  if (!object) return CKR_GENERAL_ERROR;
  // Token objects go to their card store first, whole (a secret key with its
  // value); that store comes with the object management of the card.
  if (object->is_token_object()) return CKR_FUNCTION_NOT_SUPPORTED;
  objects_.add(std::move(object));
  return CKR_OK;
}

// Card access, served once the token keeps its reader connection.
CK_RV pkcs11_token::read_data_item(std::uint16_t, std::span<std::uint8_t>, std::size_t&) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_token::generate_random(CK_BYTE_PTR, CK_ULONG) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV pkcs11_token::get_token_info(CK_TOKEN_INFO&) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV pkcs11_token::init_token(CK_UTF8CHAR_PTR, CK_ULONG, CK_UTF8CHAR_PTR) {
  return CKR_FUNCTION_NOT_SUPPORTED;
}

CK_RV pkcs11_token::get_user_info(CK_USER_TYPE, M_USER_INFO*) { return CKR_FUNCTION_NOT_SUPPORTED; }

CK_RV pkcs11_token::get_ext_info(CK_BYTE_PTR) { return CKR_FUNCTION_NOT_SUPPORTED; }

}  // namespace vt
