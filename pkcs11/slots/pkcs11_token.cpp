// Construction, the reader connection, the identity test, the object list
// and the session counts of a token.
#include "pkcs11/slots/pkcs11_token.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

#include "cardos/secure_messaging.h"
#include "cardos/zcosapi_devmgr.h"
#include "device/device_registry.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/slots/blank_padded.h"
#include "pkcs11/storage/card_layout.h"

namespace vt {
namespace {

CK_TOKEN_INFO initial_info() {
  CK_TOKEN_INFO info{};
  blank_padded(info.label, sizeof info.label, "Korvex Vantoria");
  blank_padded(info.manufacturerID, sizeof info.manufacturerID, "Talvern");
  blank_padded(info.model, sizeof info.model, "E");
  blank_padded(info.serialNumber, sizeof info.serialNumber, "");
  info.flags = CKF_RNG | CKF_LOGIN_REQUIRED | CKF_DUAL_CRYPTO_OPERATIONS;
  info.ulMaxSessionCount = CK_EFFECTIVELY_INFINITE;
  info.ulMaxRwSessionCount = CK_EFFECTIVELY_INFINITE;
  info.ulMaxPinLen = pkcs11_token::PIN_MAX;
  info.ulMinPinLen = pkcs11_token::PIN_MIN;
  info.ulTotalPublicMemory = CK_UNAVAILABLE_INFORMATION;
  info.ulFreePublicMemory = CK_UNAVAILABLE_INFORMATION;
  info.ulTotalPrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info.ulFreePrivateMemory = CK_UNAVAILABLE_INFORMATION;
  info.hardwareVersion = {1, 0};
  info.firmwareVersion = {1, 0};
  return info;
}

// PC/SC errors travel up as they are, in the width of a CK_RV.
CK_RV pcsc_result(LONG rc) { return static_cast<CK_RV>(static_cast<std::uint32_t>(rc)); }

}  // namespace

// The name is cut at its first NUL and at 255 bytes. "R1\0x" becomes "R1". Without a NUL, find
// returns npos, so min gives 255 and substr stops at the end of a shorter name. The result of
// `connect` is ignored: the token exists even without a connection.
pkcs11_token::pkcs11_token(std::string_view reader_name)
    : reader_name_(reader_name.substr(0, std::min(reader_name.find('\0'), READER_NAME_MAX))),
      info_(initial_info()) {
  (void)connect();
}

pkcs11_token::~pkcs11_token() = default;

// ---- Connection -----------------------------------------------------------

bool pkcs11_token::registered() const {
  // The registry test alone could be fooled by a new device made at the
  // address of one the registry has since destroyed.
  return check_device(device_) == 0 && reader_name_ == device_->reader_name();
}

// A live connection that passes the presence probe is kept. Only the cached info is invalidated,
// so the next refresh reads it again.
CK_RV pkcs11_token::connect() {
  if (device_ != nullptr && present()) {
    info_cached_ = false;
    return CKR_OK;
  }
  forget_connection();
  if (reader_name_.empty()) return CARD_NOT_SENT;
  device_winscard* device = find_device(reader_name_);
  // The registry is asked for a device only when none is already found for this reader name.
  if (device == nullptr) device = device_registry().find_or_add(reader_name_);
  if (device == nullptr) return CARD_NOT_SENT;
  if (LONG rc = device->connect(); rc != SCARD_S_SUCCESS) return pcsc_result(rc);
  device_ = device;
  // The reset count is recorded at connect time, so `take_card_reset` reports only resets that
  // come after this connection.
  seen_resets_ = device->resets();
  store_.set_device(device);
  mechanisms_.forget_card();
  sm_flag = 0;
  info_cached_ = false;
  return CKR_OK;
}

bool pkcs11_token::present() {
  if (device_ == nullptr) return true;
  if (!registered()) return false;
  std::array<std::uint8_t, 8> status{};
  // The probe's status bytes are not looked at. Only whether the card answered counts.
  return zcosapi_devmgr(device_).GetHealthStatus(status) == CARD_OK;
}

void pkcs11_token::forget_connection() {
  device_ = nullptr;
  store_.set_device(nullptr);
  mechanisms_.forget_card();
}

bool pkcs11_token::card_still_inserted() {
  if (device_ == nullptr) return connect() == CKR_OK;
  if (!registered() || device_->card_removed()) return false;
  const LONG rc = device_->card_status();
  // A card that was reset is still in its reader. The reset itself is reported through the reset
  // counter.
  return rc == SCARD_S_SUCCESS || rc == SCARD_W_RESET_CARD;
}

bool pkcs11_token::take_card_reset() {
  if (device_ == nullptr || !registered()) return false;
  const std::uint32_t resets = device_->resets();
  // For example, if `seen_resets_` is 2 and the device reports 3, this returns true and records 3.
  // A second call returns false.
  if (resets == seen_resets_) return false;
  seen_resets_ = resets;
  return true;
}

void pkcs11_token::forget_login() {
  login_state_ = LOGIN_NOBODY;
  object_store_.drop_after_logout();
  info_cached_ = false;
}

CK_RV pkcs11_token::disconnect() {
  if (device_ == nullptr) return CKR_OK;
  // The objects are dropped while the connection is still set, before `forget_connection` clears
  // the device from the stores.
  drop_objects();
  CK_RV rv = CKR_OK;
  // A device the registry already dropped (its reader went away) has been
  // released with it; only a registered one is ours to release.
  if (registered()) {
    device_->disconnect();
    // A failed unregister changes only the result. The connection is forgotten either way.
    if (unregister_device(device_) != 0) rv = CKR_DEVICE_ERROR;
  }
  forget_connection();
  return rv;
}

card_result pkcs11_token::identity_test() {
  if (device_ == nullptr) return CARD_NOT_SENT;
  card_result r = store_.select_root();
  // No application directory: a blank card, listed so that it can be formatted.
  if (r == SW_FILE_NOT_FOUND) return CARD_OK;
  if (r != CARD_OK) return r;

  std::array<std::uint8_t, layout::CARDID_TAG_SIZE> tag{};
  std::size_t read = 0;
  const card_result read_result = store_.read_file(layout::CARDID, layout::CARDID_TAG_OFFSET, tag, read);
  // The container directory is selected again whatever the read gave. If the read failed, the
  // result comes from this select alone: a missing directory counts as a blank card.
  const card_result back = store_.select_container_dir();
  if (read_result != CARD_OK) {
    forget_connection();  // made anew on next use
    return back == SW_FILE_NOT_FOUND ? CARD_OK : back;
  }
  if (back != CARD_OK) return back;
  const std::string_view expected = layout::APPLICATION_TAG;
  // A short read fails the test the same way as a tag that differs.
  if (read < expected.size() || std::memcmp(tag.data(), expected.data(), expected.size()) != 0) {
    forget_connection();
    // 3 is the header's code for a card that carries another tag.
    return 3;
  }
  return CARD_OK;
}

// ---- Sessions -------------------------------------------------------------

void pkcs11_token::session_opened(bool read_write) noexcept {
  ++info_.ulSessionCount;
  if (read_write) ++info_.ulRwSessionCount;
}

void pkcs11_token::session_closed(CK_SESSION_HANDLE session, bool read_write) {
  object_store_.destroy_session_objects(session);
  // Both counts stop at zero, so a close the counts never saw cannot wrap them.
  if (read_write && info_.ulRwSessionCount > 0) --info_.ulRwSessionCount;
  if (info_.ulSessionCount > 0) --info_.ulSessionCount;
  // Closing the last session logs out whoever was logged in. For example, with two sessions open
  // under a user login, the first close keeps the login and the second ends it.
  if (info_.ulSessionCount == 0 && login_state_ != LOGIN_NOBODY) (void)logout();
}

}  // namespace vt
