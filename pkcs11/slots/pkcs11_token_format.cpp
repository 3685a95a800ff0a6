// Formatting a token: the format record's checks, the card format sequence
// and C_InitToken, which builds a record from its arguments and defaults.
#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "cardos/card_bytes.h"
#include "cardos/device_functions.h"
#include "cardos/pin_sequences.h"
#include "cardos/secure_messaging.h"
#include "cardos/zcosapi_devmgr.h"
#include "cardos/zcosapi_filemgr.h"
#include "device/device_winscard.h"
#include "pkcs11/slots/card_data_items.h"
#include "pkcs11/slots/pin_buffer.h"
#include "pkcs11/slots/pkcs11_token.h"
#include "pkcs11/storage/card_layout.h"
#include "vt_settings.h"

namespace vt {
namespace {

constexpr std::uint8_t FORMAT_AUTH_KEY = 1;
constexpr std::size_t FIELD = 32;

// What C_InitToken formats with besides its label and SO PIN.
constexpr char DEFAULT_MANUFACTURER[] = "Talvern";
constexpr char DEFAULT_MODEL[] = "Talvern";
constexpr std::uint8_t DEFAULT_USER_TRIES = 10;
constexpr std::uint8_t DEFAULT_SO_TRIES = 15;
constexpr std::uint8_t KEEP_FIPS_MODE = 0xFF;
constexpr std::uint8_t CD_SWITCH_ON = 0;

// A text field: its characters up to the first zero byte, at most `size`.
std::string_view field_text(const std::uint8_t* field, std::size_t size = FIELD) {
  const auto* end = std::find(field, field + size, std::uint8_t{0});
  return {reinterpret_cast<const char*>(field), static_cast<std::size_t>(end - field)};
}

void put_text(std::uint8_t* field, std::string_view text, std::size_t size = FIELD) {
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), std::min(size, text.size()));
}

// The secure-messaging flag is process-wide: whatever path the sequence
// takes, it leaves the flag down.
struct sm_flag_cleared_on_exit {
  sm_flag_cleared_on_exit() = default;
  sm_flag_cleared_on_exit(const sm_flag_cleared_on_exit&) = delete;
  sm_flag_cleared_on_exit& operator=(const sm_flag_cleared_on_exit&) = delete;
  ~sm_flag_cleared_on_exit() { sm_flag = 0; }
};

// A format record holds two PINs: wiped when it goes.
struct wiped_format_info : M_FORMAT_INFO {
  wiped_format_info() : M_FORMAT_INFO{} {}
  wiped_format_info(const wiped_format_info&) = delete;
  wiped_format_info& operator=(const wiped_format_info&) = delete;
  ~wiped_format_info() { wipe(static_cast<M_FORMAT_INFO*>(this), sizeof(M_FORMAT_INFO)); }
};

}  // namespace

CK_RV pkcs11_token::format(const M_FORMAT_INFO& format) {
  const auto so_pin = pin_buffer<>::from_text(format.soPin, FIELD);
  const auto user_pin = pin_buffer<>::from_text(format.userPin, FIELD);
  for (const auto* pin : {&so_pin, &user_pin}) {
    const std::size_t n = pin->text().size();
    if (n < PIN_MIN || n > PIN_MAX) return CKR_PIN_LEN_RANGE;
  }
  drop_objects();
  if (CK_RV rv = connect_if_needed(); rv != CKR_OK) return rv;

  std::array<std::uint8_t, data_item::RECORD_SIZE> record{};
  std::size_t length = 0;
  if (card_result r = get_data(data_item::TOKEN_RECORD, record, length); r != CARD_OK) return r;
  std::uint8_t mode = format.fipsMode;
  if (mode != 0 && mode != 1) {
    std::array<std::uint8_t, 4> fips{};
    if (card_result r = get_data(data_item::FIPS_MODE, fips, length); r != CARD_OK) return r;
    mode = fips[0] == 1 ? 1 : 0;
  }
  // Manufacturer, model and label from the request; the rest (the serial
  // number) as the card has it.
  put_text(record.data() + data_item::RECORD_MANUFACTURER, field_text(format.manufacturerID));
  put_text(record.data() + data_item::RECORD_MODEL, field_text(format.model));
  put_text(record.data() + data_item::RECORD_LABEL, field_text(format.label));

  mechanisms_.forget_card();  // the format sets the card's FIPS mode
  if (card_result r = format_card(record, mode, so_pin.text(), format.soMaxTries, user_pin.text(),
                                  format.userMaxTries, format.cdSwitch);
      r != CARD_OK)
    return r;
  if (card_result r = store_.init_data_store(); r != CARD_OK) return r;
  if (card_result r = store_.init_secret_store(); r != CARD_OK) return r;
  info_.flags |= CKF_TOKEN_INITIALIZED;
  info_cached_ = false;
  return CKR_OK;
}

card_result pkcs11_token::format_card(std::span<const std::uint8_t, data_item::RECORD_SIZE> record, std::uint8_t mode,
                                      std::string_view so_pin, std::uint8_t so_tries, std::string_view user_pin,
                                      std::uint8_t user_tries, std::uint8_t cd_switch) {
  if (!registered()) return CARD_NOT_SENT;
  const sm_flag_cleared_on_exit sm_guard;
  std::string serial(field_text(record.data() + data_item::RECORD_SERIAL, layout::CARDID_SERIAL_SIZE));
  std::string tag(layout::APPLICATION_TAG);

  std::array<std::uint8_t, 4> sm_item{};
  std::size_t length = 0;
  if (card_result r = get_data(data_item::SM_EXPECTED, sm_item, length); r != CARD_OK) return r;
  if (std::any_of(sm_item.begin(), sm_item.end(), [](std::uint8_t b) { return b != 0; })) {
    if (card_result r = authenticate_device(device_, FORMAT_AUTH_KEY); r != CARD_OK) return r;
    if (card_result r = open_secure_channel(device_); r != CARD_OK) return r;
    sm_flag = 1;
    // A card formatted before keeps its identity.
    std::string old_serial, old_tag;
    if (store_.read_card_id(old_serial, old_tag) == CARD_OK) {
      if (!old_serial.empty()) serial = old_serial;
      if (!old_tag.empty()) tag = old_tag;
    }
  }

  const auto text_at = [&record](std::size_t offset) { return field_text(record.data() + offset); };
  card_result r = zcosapi_devmgr(device_).FormatDevice(text_at(data_item::RECORD_MANUFACTURER),
                                                      text_at(data_item::RECORD_MODEL),
                                                      text_at(data_item::RECORD_LABEL), serial, mode);
  sm_flag = 0;
  if (r != CARD_OK) return r;
  file_info_record master{};
  if (r = zcosapi_filemgr(device_).SelectMF(master); r != CARD_OK) return r;
  sm_flag = open_secure_channel(device_) == CARD_OK ? 1 : 0;
  if (r = reset_device_key(device_); r != CARD_OK) return r;
  if (r = authenticate_device(device_, FORMAT_AUTH_KEY); r != CARD_OK) return r;
  const layout_request request{.serial = serial,
                               .tag = tag,
                               .so_pin = so_pin,
                               .so_max_tries = so_tries,
                               .user_pin = user_pin,
                               .user_max_tries = user_tries};
  if (r = store_.create_layout(request); r != CARD_OK) return r;

  switch (cd_switch) {
    case 0: return enable_disable_cd(device_, 1);
    case 1: return enable_disable_cd(device_, 0);
    default: return CARD_OK;
  }
}

CK_RV pkcs11_token::init_token(const CK_UTF8CHAR* pin, CK_ULONG pin_len, const CK_UTF8CHAR* label) {
  if (info_.ulSessionCount != 0) return CKR_SESSION_EXISTS;
  if ((pin == nullptr && pin_len != 0) || label == nullptr) return CKR_ARGUMENTS_BAD;
  // The PIN is checked and then becomes the new SO PIN: it must fit the
  // format record whole, as text, before the card is asked anything (a wrong
  // one costs the SO a try).
  if (pin_len < PIN_MIN || pin_len > PIN_MAX) return CKR_PIN_LEN_RANGE;
  const pin_buffer<> so_pin(pin, pin_len);
  if (so_pin.holds_zero()) return CKR_PIN_INVALID;

  // A formatted card is re-formatted only by its security officer.
  if (connect_if_needed() == CKR_OK && store_.select_container_dir() == CARD_OK) {
    std::uint32_t remaining = 0;
    if (verify_pin(device_, SO_PIN, so_pin.text(), remaining) != CARD_OK) return CKR_PIN_INCORRECT;
  }

  wiped_format_info request;
  put_text(request.label, field_text(label));
  put_text(request.manufacturerID, DEFAULT_MANUFACTURER);
  put_text(request.model, DEFAULT_MODEL);
  put_text(request.soPin, so_pin.text());
  put_text(request.userPin, settings::default_user_pin);
  request.userMaxTries = DEFAULT_USER_TRIES;
  request.soMaxTries = DEFAULT_SO_TRIES;
  request.fipsMode = KEEP_FIPS_MODE;
  request.cdSwitch = CD_SWITCH_ON;
  if (CK_RV rv = format(request); rv != CKR_OK) return rv;
  return set_label(request.label);
}

}  // namespace vt
