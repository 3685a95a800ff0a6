// Login, logout and the PIN operations of a token; its label and random
// numbers. PINs are copied into buffers that are wiped on every path out.
#include <span>

#include "cardos/pin_sequences.h"
#include "cardos/zcosapi_filemgr.h"
#include "cardos/zcosapi_pinmgr.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "device/device_winscard.h"
#include "pkcs11/slots/pin_buffer.h"
#include "pkcs11/slots/pkcs11_token.h"

namespace vt {
namespace {

// A random request up to this size is served from a card challenge after
// device authentication; larger ones from the card's random generator.
constexpr CK_ULONG SHORT_RANDOM_MAX = 32;
// The card key the module authenticates with before setting or changing a
// PIN and before a short random request.
constexpr std::uint8_t DEVICE_AUTH_KEY = 3;
constexpr std::size_t LABEL_MAX = 32;

// "PIN correct, but it must be changed": 0x64Cx with x tries left.
bool must_change_status(card_result status) { return (status & 0xFFF0) == 0x64C0; }

}  // namespace

CK_RV pkcs11_token::login(CK_USER_TYPE user, const CK_UTF8CHAR* pin, CK_ULONG pin_len) {
  if (pin == nullptr && pin_len != 0) return CKR_USER_TYPE_INVALID;
  if (pin_len > PIN_MAX) return CKR_PIN_LEN_RANGE;
  switch (user) {
    case CKU_SO:
      if (read_only_session_open()) return CKR_SESSION_READ_ONLY_EXISTS;
      if (login_state_ == LOGIN_USER) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
      if (login_state_ == LOGIN_SO) return CKR_USER_ALREADY_LOGGED_IN;
      break;
    case CKU_USER:
      (void)refresh();
      if (!(info_.flags & CKF_USER_PIN_INITIALIZED)) return CKR_USER_PIN_NOT_INITIALIZED;
      if (login_state_ == LOGIN_SO) return CKR_USER_ANOTHER_ALREADY_LOGGED_IN;
      if (login_state_ == LOGIN_USER) return CKR_USER_ALREADY_LOGGED_IN;
      break;
    default: break;  // CKU_CONTEXT_SPECIFIC
  }

  const pin_buffer<> copy(pin, pin_len);
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  std::uint32_t remaining = 0;
  const card_result status = verify_pin(device_, user == CKU_SO ? SO_PIN : USER_PIN, copy.text(), remaining);
  CK_RV rv = CKR_OK;
  if (status != CARD_OK) {
    if (remaining == 0) return CKR_PIN_LOCKED;
    if (!must_change_status(status)) return CKR_PIN_INCORRECT;
    rv = CKR_NEW_PIN_MODE;
  }
  // A context-specific login authorises one operation; it logs nobody in or out.
  if (user != CKU_CONTEXT_SPECIFIC) login_state_ = user == CKU_SO ? LOGIN_SO : LOGIN_USER;
  return rv;
}

CK_RV pkcs11_token::logout() {
  CK_RV rv = CARD_NOT_SENT;
  if (registered()) rv = zcosapi_pinmgr(device_).ClearSecureState();
  login_state_ = LOGIN_NOBODY;
  object_store_.drop_after_logout();
  return rv;
}

CK_RV pkcs11_token::init_user_pin(const CK_UTF8CHAR* pin, CK_ULONG pin_len) {
  // No longer than a login accepts: a longer PIN could never be presented.
  if (pin_len > PIN_MAX) return CKR_PIN_LEN_RANGE;
  if (pin == nullptr) return CKR_ARGUMENTS_BAD;
  const pin_buffer<> copy(pin, pin_len);
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  if (authenticate_device(device_, DEVICE_AUTH_KEY) != CARD_OK) return CKR_PIN_INCORRECT;
  const card_result r = set_user_pin(device_, copy.text());
  if (r == CARD_OK) info_.flags |= CKF_USER_PIN_INITIALIZED;
  return r;
}

CK_RV pkcs11_token::change_pin(std::uint8_t pin, const CK_UTF8CHAR* old_pin, CK_ULONG old_len,
                               const CK_UTF8CHAR* new_pin, CK_ULONG new_len) {
  const auto in_range = [](CK_ULONG n) { return n >= PIN_MIN && n <= PIN_MAX; };
  if (!in_range(old_len) || !in_range(new_len)) return CKR_PIN_LEN_RANGE;
  if (old_pin == nullptr || new_pin == nullptr) return CKR_ARGUMENTS_BAD;
  const pin_buffer<> old_copy(old_pin, old_len);
  const pin_buffer<> new_copy(new_pin, new_len);
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  if (authenticate_device(device_, DEVICE_AUTH_KEY) != CARD_OK) return CKR_PIN_INCORRECT;
  std::uint32_t remaining = 0;
  if (vt::change_pin(device_, pin, old_copy.text(), new_copy.text(), remaining) != CARD_OK)
    return CKR_PIN_INCORRECT;
  if (pin == SO_PIN) login_state_ = LOGIN_SO;
  return CKR_OK;
}

CK_RV pkcs11_token::unblock_user_pin(const CK_UTF8CHAR* so_pin, const CK_UTF8CHAR* new_pin, CK_ULONG new_len) {
  if (new_len > PIN_MAX) return CKR_PIN_LEN_RANGE;
  if (so_pin == nullptr || new_pin == nullptr) return CKR_ARGUMENTS_BAD;
  const auto so_copy = pin_buffer<>::from_text(so_pin, PIN_MAX);
  const pin_buffer<> new_copy(new_pin, new_len);
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  std::uint32_t remaining = 0;
  if (unblock_pin(device_, so_copy.text(), new_copy.text(), remaining) != CARD_OK) return CKR_PIN_INCORRECT;
  return CKR_OK;
}

CK_RV pkcs11_token::remote_unblock_pin(const CK_BYTE* code, CK_ULONG code_len, const CK_UTF8CHAR* new_pin,
                                       CK_ULONG new_len) {
  if (new_len > PIN_MAX) return CKR_PIN_LEN_RANGE;
  if (code == nullptr || new_pin == nullptr) return CKR_ARGUMENTS_BAD;
  const pin_buffer<> new_copy(new_pin, new_len);
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  std::uint32_t remaining = 0;
  const card_result r = vt::remote_unblock_pin(device_, std::span(code, code_len),
                                               std::span(new_copy.bytes()).first(new_len), remaining);
  return r == CARD_OK ? CKR_OK : CKR_PIN_INCORRECT;
}

CK_RV pkcs11_token::set_label(const CK_UTF8CHAR* label) {
  if (label == nullptr) return CKR_ARGUMENTS_BAD;
  info_cached_ = false;
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  std::size_t n = 0;
  while (n < LABEL_MAX && label[n] != 0) ++n;
  if (!registered()) return CARD_NOT_SENT;
  return zcosapi_filemgr(device_).PubData(std::span(label, n));
}

CK_RV pkcs11_token::generate_random(CK_BYTE* out, CK_ULONG len) {
  if (len == 0) return CKR_OK;
  if (out == nullptr) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  const std::span<std::uint8_t> buffer(out, len);
  if (len > SHORT_RANDOM_MAX) return get_random(device_, buffer);
  if (authenticate_device(device_, DEVICE_AUTH_KEY) != CARD_OK) return CKR_PIN_INCORRECT;
  if (!registered()) return CARD_NOT_SENT;
  std::size_t got = 0;
  const card_result r = zcosapi_pinmgr(device_).GetChallenge(buffer, got);
  if (r == CARD_OK && got != buffer.size()) return CARD_WRONG_SIZE;
  return r;
}

}  // namespace vt
