// Token information: the refresh behind C_GetTokenInfo, the PIN flags, and
// the vendor PIN status and device information.
#include <algorithm>
#include <array>
#include <cstring>

#include "cardos/card_bytes.h"
#include "cardos/pin_sequences.h"
#include "cardos/zcosapi_filemgr.h"
#include "device/device_winscard.h"
#include "pkcs11/slots/blank_padded.h"
#include "pkcs11/slots/card_data_items.h"
#include "pkcs11/slots/pkcs11_token.h"
#include "pkcs11/storage/card_layout.h"

namespace vt {
namespace {

// Groups one PIN's four CK_TOKEN_INFO flags, so status_flags and get_user_info handle the user and
// SO PINs the same way.
struct pin_status_flags {
  CK_FLAGS count_low, final_try, locked, to_be_changed;
  // The flags that follow the remaining tries.
  [[nodiscard]] constexpr CK_FLAGS tries() const { return count_low | final_try | locked; }
  // all() is the mask cleared before the flags are recomputed. tries() leaves to_be_changed alone.
  [[nodiscard]] constexpr CK_FLAGS all() const { return tries() | to_be_changed; }
};
constexpr pin_status_flags USER_FLAGS{CKF_USER_PIN_COUNT_LOW, CKF_USER_PIN_FINAL_TRY, CKF_USER_PIN_LOCKED,
                                      CKF_USER_PIN_TO_BE_CHANGED};
constexpr pin_status_flags SO_FLAGS{CKF_SO_PIN_COUNT_LOW, CKF_SO_PIN_FINAL_TRY, CKF_SO_PIN_LOCKED,
                                    CKF_SO_PIN_TO_BE_CHANGED};

// The PIN-status flags of one PIN from its remaining tries.
CK_FLAGS status_flags(const pin_status_flags& f, std::uint32_t remaining, CK_ULONG limit, bool must_change) {
  // With limit 10: remaining 10 sets nothing, remaining 1 sets count_low and final_try, and
  // remaining 0 sets count_low and locked. Count-low means strictly fewer tries than the limit.
  CK_FLAGS flags = 0;
  if (remaining < limit) flags |= f.count_low;
  if (remaining == 1) flags |= f.final_try;
  if (remaining == 0) flags |= f.locked;
  if (must_change) flags |= f.to_be_changed;
  return flags;
}

}  // namespace

// `length` is zeroed first, so callers see 0 when the token is not registered. Nothing is
// connected here.
card_result pkcs11_token::get_data(std::uint16_t tag, std::span<std::uint8_t> buffer, std::size_t& length) {
  length = 0;
  if (!registered()) return CARD_NOT_SENT;
  return zcosapi_filemgr(device_).GetData(tag, buffer, length);
}

// The same read as get_data, but it connects first if needed.
CK_RV pkcs11_token::read_data_item(std::uint16_t tag, std::span<std::uint8_t> buffer, std::size_t& length) {
  length = 0;
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  return get_data(tag, buffer, length);
}

CK_RV pkcs11_token::refresh() {
  // A removed or replaced card drops the cache, so everything below is read again from the new
  // connection.
  if (!present()) {
    info_cached_ = false;
    (void)disconnect();
    if (CK_RV rv = connect(); rv != CKR_OK) return rv;
  }
  if (device_ == nullptr) {
    if (CK_RV rv = connect(); rv != CKR_OK) return rv;
  }
  if (!registered()) return CARD_NOT_SENT;

  std::array<std::uint8_t, data_item::RECORD_SIZE> record{};
  std::size_t length = 0;
  if (card_result r = get_data(data_item::TOKEN_RECORD, record, length); r != CARD_OK) return r;
  // As the card holds them: the label may have changed since the last call.
  std::memcpy(info_.label, record.data() + data_item::RECORD_LABEL, sizeof info_.label);
  std::memcpy(info_.manufacturerID, record.data() + data_item::RECORD_MANUFACTURER, sizeof info_.manufacturerID);
  // Once the cache is valid, later calls refresh only the label and manufacturer. Versions,
  // serial, memory and PIN flags stay as first read.
  if (info_cached_) return CKR_OK;

  std::array<std::uint8_t, 6> versions{};
  if (card_result r = get_data(data_item::VERSIONS, versions, length); r != CARD_OK) return r;
  std::array<std::uint8_t, 10> memory{};
  if (card_result r = get_data(data_item::MEMORY, memory, length); r != CARD_OK) return r;

  std::array<std::uint8_t, layout::CARDID_SERIAL_SIZE> serial{};
  std::size_t serial_length = 0;
  // Whether the root selects decides where the serial number comes from.
  card_result r = store_.select_root();
  if (r == SW_FILE_NOT_FOUND) {
    // A blank card has no "cardid" yet: its serial number is in the token record.
    std::copy_n(record.begin() + data_item::RECORD_SERIAL, serial.size(), serial.begin());
    // The serial runs to the first zero byte, or covers the whole field when there is none.
    serial_length = static_cast<std::size_t>(std::find(serial.begin(), serial.end(), 0) - serial.begin());
  } else {
    if (r != CARD_OK) return r;
    r = store_.read_file(layout::CARDID, 0, serial, serial_length);
    // The container directory is reselected even after a failed read, so later commands find it. A
    // read error is reported ahead of a select error.
    const card_result back = store_.select_container_dir();
    if (r != CARD_OK) return r;
    if (back != CARD_OK) return back;
  }

  // Bytes 0 to 3 hold the hardware and firmware versions. Bytes 4 and 5 are returned by
  // get_ext_info.
  info_.hardwareVersion = {versions[0], versions[1]};
  info_.firmwareVersion = {versions[2], versions[3]};
  blank_padded(info_.serialNumber, sizeof info_.serialNumber, std::span(serial).first(serial_length));
  // The two 32-bit values at offsets 0 and 4 fill both the public and the private memory fields.
  const CK_ULONG total = get_u32(memory, 0);
  const CK_ULONG free_memory = get_u32(memory, 4);
  info_.ulTotalPublicMemory = info_.ulTotalPrivateMemory = total;
  info_.ulFreePublicMemory = info_.ulFreePrivateMemory = free_memory;

  (void)compute_pin_flags();
  info_.ulMaxPinLen = PIN_MAX;
  info_.ulMinPinLen = PIN_MIN;
  info_cached_ = true;
  return CKR_OK;
}

card_result pkcs11_token::compute_pin_flags() {
  // From scratch: a PIN whose counter recovered must stop showing them.
  info_.flags &= ~(USER_FLAGS.all() | SO_FLAGS.all());
  // If the directory fails to select, both PINs' flags stay cleared. A failed user-PIN query also
  // leaves the SO flags cleared.
  if (card_result r = store_.select_container_dir(); r != CARD_OK) {
    info_.flags &= ~CKF_TOKEN_INITIALIZED;  // not formatted
    return r;
  }
  // The user PIN is reported as initialized whenever the container directory can be selected.
  info_.flags |= CKF_TOKEN_INITIALIZED | CKF_USER_PIN_INITIALIZED;

  std::uint32_t remaining = 0;
  bool must_change = false;
  if (card_result r = pin_info(device_, USER_PIN, remaining, must_change); r != CARD_OK) return r;
  info_.flags |= status_flags(USER_FLAGS, remaining, USER_MAX_TRIES, must_change);
  if (card_result r = pin_info(device_, SO_PIN, remaining, must_change); r != CARD_OK) return r;
  info_.flags |= status_flags(SO_FLAGS, remaining, SO_MAX_TRIES, must_change);
  return CARD_OK;
}

CK_RV pkcs11_token::get_token_info(CK_TOKEN_INFO& info) {
  const CK_RV rv = refresh();
  // The cached info is copied out even when the refresh failed, and the refresh's code is
  // returned.
  info = info_;
  // The card's record keeps its zero bytes; PKCS#11 text fields are
  // blank-padded, and applications put them into URIs and windows.
  blank_padded_in_place(info.label, sizeof info.label);
  // Only the copy is padded. info_ keeps its zero bytes, matching what refresh copies from the
  // record.
  blank_padded_in_place(info.manufacturerID, sizeof info.manufacturerID);
  blank_padded_in_place(info.model, sizeof info.model);
  blank_padded_in_place(info.serialNumber, sizeof info.serialNumber);
  return rv;
}

CK_RV pkcs11_token::get_user_info(CK_USER_TYPE user, M_USER_INFO* info) {
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  std::uint32_t remaining = 0;
  bool must_change = false;
  const std::uint8_t pin = user == CKU_SO ? SO_PIN : USER_PIN;
  if (card_result r = pin_info(device_, pin, remaining, must_change); r != CARD_OK) return r;

  const CK_ULONG limit = user == CKU_USER ? USER_MAX_TRIES : SO_MAX_TRIES;
  const pin_status_flags& token_flags = user == CKU_USER ? USER_FLAGS : SO_FLAGS;
  info->ulRemainingRetries = remaining;
  info->ulMaxRetries = limit;
  info->bToBeChanged = must_change ? CK_TRUE : CK_FALSE;
  // Recomputed from scratch, as the refresh does; the caller's three bytes
  // are written only when set.
  const CK_FLAGS tries = status_flags(token_flags, remaining, limit, false);
  info_.flags = (info_.flags & ~token_flags.tries()) | tries;
  if (tries & token_flags.count_low) info->bCountLow = CK_TRUE;
  if (tries & token_flags.final_try) info->bFinalTry = CK_TRUE;
  if (tries & token_flags.locked) info->bLocked = CK_TRUE;
  return CKR_OK;
}

CK_RV pkcs11_token::get_ext_info(CK_BYTE_PTR out) {
  // `out` must have room for two bytes.
  if (out == nullptr) return CKR_ARGUMENTS_BAD;
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;
  std::array<std::uint8_t, 6> versions{};
  std::size_t length = 0;
  if (card_result r = get_data(data_item::VERSIONS, versions, length); r != CARD_OK) return r;
  // A short answer is rejected before bytes 4 and 5 are read.
  if (length < versions.size()) return CARD_WRONG_SIZE;
  out[0] = versions[4];
  out[1] = versions[5];
  return CKR_OK;
}

// A failed read, or an answer too short to hold the lowest-PIN byte, counts as nobody logged in.
bool pkcs11_token::nobody_logged_in() {
  std::array<std::uint8_t, 100> state{};
  std::size_t length = 0;
  if (get_data(data_item::LOGIN_STATE, state, length) != CARD_OK) return true;
  return length <= data_item::LOGIN_LOWEST_PIN || state[data_item::LOGIN_LOWEST_PIN] == 0;
}

// With the 16-bit mask present, bit `pin` answers: pin 2 with mask 0x0004 gives true. A failed
// read gives false.
bool pkcs11_token::pin_verified(std::uint8_t pin) {
  std::array<std::uint8_t, 100> state{};
  std::size_t length = 0;
  if (get_data(data_item::LOGIN_STATE, state, length) != CARD_OK) return false;
  if (length >= data_item::LOGIN_PIN_MASK + 2)
    return (get_u16(state, data_item::LOGIN_PIN_MASK) >> pin & 1U) != 0;
  // Without the mask only the lowest verified PIN is known.
  return length > data_item::LOGIN_LOWEST_PIN && state[data_item::LOGIN_LOWEST_PIN] == pin;
}

}  // namespace vt
