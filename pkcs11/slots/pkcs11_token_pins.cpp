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
// "Wrong PIN": 0x63Cx with x tries left.
bool wrong_pin_status(card_result status) { return (status & 0xFFF0) == 0x63C0; }
// An ISO 7816-4 status word, as opposed to the card layer's own codes (1, 2,
// 0x8005, 0x9000) that say the card gave no usable answer.
bool card_status(card_result status) { return status >= 0x6000 && status <= 0x6FFF; }

// A PIN about to be set: PIN_MIN to PIN_MAX bytes, none of them zero (a
// format record keeps PINs as zero-terminated text, and a PIN must stay one
// that can be presented again). Judged before any card command.
CK_RV new_pin_refused(const CK_UTF8CHAR* pin, CK_ULONG length) {
  if (length < pkcs11_token::PIN_MIN || length > pkcs11_token::PIN_MAX) return CKR_PIN_LEN_RANGE;
  if (pin == nullptr) return CKR_ARGUMENTS_BAD;
  return pin_buffer<>(pin, length).holds_zero() ? CKR_PIN_INVALID : CKR_OK;
}

}  // namespace

CK_RV pkcs11_token::card_unreachable() {
  return device_ != nullptr && present() ? CKR_DEVICE_ERROR : CKR_DEVICE_REMOVED;
}

CK_RV pkcs11_token::login(CK_USER_TYPE user, const CK_UTF8CHAR* pin, CK_ULONG pin_len) {
  if (pin == nullptr && pin_len != 0) return CKR_ARGUMENTS_BAD;
  // The token has no protected authentication path: an empty PIN is no PIN,
  // and no try is spent on it.
  if (pin_len == 0 || pin_len > PIN_MAX) return CKR_PIN_LEN_RANGE;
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
    default:  // CKU_CONTEXT_SPECIFIC: the PIN again for the logged-in user's key
      if (login_state_ == LOGIN_NOBODY) return CKR_USER_NOT_LOGGED_IN;
      break;
  }

  const pin_buffer<> copy(pin, pin_len);
  // Wrong whatever the card holds: no try is spent on it.
  if (copy.holds_zero()) return CKR_PIN_INCORRECT;
  if (connect_if_needed() != CKR_OK) return card_unreachable();
  std::uint32_t remaining = 0;
  const card_result status = verify_pin(device_, user == CKU_SO ? SO_PIN : USER_PIN, copy.text(), remaining);
  // The PIN flags change with every verification.
  info_cached_ = false;
  CK_RV rv = CKR_OK;
  if (status != CARD_OK) {
    // Only the PIN's own status speaks of the PIN: a card that did not
    // answer has not blocked it.
    if (!card_status(status)) return card_unreachable();
    if (!must_change_status(status)) {
      follow_card_login();  // a context-specific try may end the user's login
      const bool blocked = status == SW_AUTH_BLOCKED || (wrong_pin_status(status) && remaining == 0);
      return blocked ? CKR_PIN_LOCKED : CKR_PIN_INCORRECT;
    }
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
  if (CK_RV rv = new_pin_refused(pin, pin_len); rv != CKR_OK) return rv;
  const pin_buffer<> copy(pin, pin_len);
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  if (authenticate_device(device_, DEVICE_AUTH_KEY) != CARD_OK) return CKR_PIN_INCORRECT;
  const card_result r = set_user_pin(device_, copy.text());
  info_cached_ = false;
  if (r == CARD_OK) info_.flags |= CKF_USER_PIN_INITIALIZED;
  return r;
}

CK_RV pkcs11_token::change_pin(std::uint8_t pin, const CK_UTF8CHAR* old_pin, CK_ULONG old_len,
                               const CK_UTF8CHAR* new_pin, CK_ULONG new_len) {
  if (old_len < PIN_MIN || old_len > PIN_MAX) return CKR_PIN_LEN_RANGE;
  if (CK_RV rv = new_pin_refused(new_pin, new_len); rv != CKR_OK) return rv;
  if (old_pin == nullptr) return CKR_ARGUMENTS_BAD;
  const pin_buffer<> old_copy(old_pin, old_len);
  const pin_buffer<> new_copy(new_pin, new_len);
  if (old_copy.holds_zero()) return CKR_PIN_INCORRECT;
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  if (authenticate_device(device_, DEVICE_AUTH_KEY) != CARD_OK) return CKR_PIN_INCORRECT;
  std::uint32_t remaining = 0;
  const card_result r = vt::change_pin(device_, pin, old_copy.text(), new_copy.text(), remaining);
  info_cached_ = false;
  if (r != CARD_OK) {
    follow_card_login();
    return CKR_PIN_INCORRECT;
  }
  if (pin == SO_PIN) login_state_ = LOGIN_SO;
  return CKR_OK;
}

CK_RV pkcs11_token::unblock_user_pin(const CK_UTF8CHAR* so_pin, CK_ULONG so_len, const CK_UTF8CHAR* new_pin,
                                     CK_ULONG new_len) {
  if (CK_RV rv = new_pin_refused(new_pin, new_len); rv != CKR_OK) return rv;
  // The SO PIN is checked, not set: as long as a login takes, and never empty
  // (an empty one is never right, and trying it would cost the SO a try).
  if (so_len == 0 || so_len > PIN_MAX) return CKR_PIN_LEN_RANGE;
  if (so_pin == nullptr) return CKR_ARGUMENTS_BAD;
  const pin_buffer<> so_copy(so_pin, so_len);
  if (so_copy.holds_zero()) return CKR_PIN_INCORRECT;
  const pin_buffer<> new_copy(new_pin, new_len);
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  std::uint32_t remaining = 0;
  const card_result r = unblock_pin(device_, so_copy.text(), new_copy.text(), remaining);
  info_cached_ = false;
  // A wrong SO PIN ends the SO's verification on the card, a new user PIN
  // the user's.
  follow_card_login();
  return r == CARD_OK ? CKR_OK : CKR_PIN_INCORRECT;
}

CK_RV pkcs11_token::remote_unblock_pin(const CK_BYTE* code, CK_ULONG code_len, const CK_UTF8CHAR* new_pin,
                                       CK_ULONG new_len) {
  if (CK_RV rv = new_pin_refused(new_pin, new_len); rv != CKR_OK) return rv;
  if (code == nullptr) return CKR_ARGUMENTS_BAD;
  const pin_buffer<> new_copy(new_pin, new_len);
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  std::uint32_t remaining = 0;
  const card_result r = vt::remote_unblock_pin(device_, std::span(code, code_len),
                                               std::span(new_copy.bytes()).first(new_len), remaining);
  info_cached_ = false;
  follow_card_login();
  return r == CARD_OK ? CKR_OK : CKR_PIN_INCORRECT;
}

void pkcs11_token::follow_card_login() {
  if (login_state_ == LOGIN_NOBODY || pin_verified(login_state_ == LOGIN_SO ? SO_PIN : USER_PIN)) return;
  forget_login();
}

CK_RV pkcs11_token::set_label(const CK_UTF8CHAR* label) {
  if (label == nullptr) return CKR_ARGUMENTS_BAD;
  std::size_t n = 0;
  while (n < LABEL_MAX && label[n] != 0) ++n;
  // "PubData" carries at least one byte: an empty label is no request.
  if (n == 0) return CKR_ARGUMENTS_BAD;
  info_cached_ = false;
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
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
