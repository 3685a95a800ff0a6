/*
 * Each protocol object runs one command. build encodes it into command_, wrapping it when the
 * class byte asks, and exchange sends it through the device and stores the reply in response_.
 * read_status or the parse helpers then split the data from the status word. build sets
 * sm_active_, which tells read_status whether to unwrap, so the calls must come in that order.
 */
#include "cardos/zCOSProtocol_Base.h"

#include <algorithm>

#include "cardos/card_bytes.h"
#include "cardos/secure_messaging.h"

namespace vt {

zCOSProtocol_Base::zCOSProtocol_Base(const device_base& device, int sm_enabled)
    : enc_key_(device.enc_key()), mac_key_(device.mac_key()), sm_enabled_(sm_enabled) {}

zCOSProtocol_Base::~zCOSProtocol_Base() {
  wipe(command_);
  wipe(response_);
  wipe(enc_key_);
  wipe(mac_key_);
}

std::vector<std::uint8_t> zCOSProtocol_Base::data_buffer(std::size_t capacity) {
  std::vector<std::uint8_t> v;
  v.reserve(capacity);
  return v;
}

card_result zCOSProtocol_Base::build(apdu_record& rec) {
  // Both are reset first, so a failed build leaves no command and no unwrap pending.
  sm_active_ = 0;
  command_length_ = 0;
  if ((rec.cla & 0x04) != 0) {
    // sm_wrap rewrites the record's case and data in place before it is encoded.
    if (sm_wrap(rec, enc_key_, mac_key_) != 0) return CARD_NOT_SENT;
    sm_active_ = 1;
  }
  std::size_t length = 0;
  if (encode_apdu(rec, command_, length) != 0) {
    sm_active_ = 0;
    return CARD_NO_RESPONSE;
  }
  command_length_ = length;
  return CARD_OK;
}

card_result zCOSProtocol_Base::build(std::string_view name, int apdu_case, std::uint8_t cla,
                                     std::uint8_t ins, std::uint8_t p1, std::uint8_t p2,
                                     std::vector<std::uint8_t> data, std::uint32_t le) {
  apdu_record rec(name, apdu_case, cla, ins, p1, p2);
  rec.set_data(std::move(data));
  rec.le = le;
  return build(rec);
}

card_result zCOSProtocol_Base::exchange(device_base& device) {
  response_length_ = 0;
  data_length_ = 0;
  std::size_t received = 0;
  const int rc = device.transmit(command(), response_, received);
  if (rc == TRANSMIT_SEND_FAILED) return CARD_NOT_SENT;
  // Under two bytes there is no status word, and more than the buffer would index past response_.
  if (rc != TRANSMIT_OK || received < 2 || received > response_.size()) return CARD_NO_RESPONSE;
  response_length_ = received;
  return CARD_OK;
}

std::uint32_t zCOSProtocol_Base::read_status() {
  data_length_ = 0;
  if (response_length_ < 2) return CARD_SM_FAILURE;
  const std::uint8_t sw1 = response_[response_length_ - 2];
  const std::uint8_t sw2 = response_[response_length_ - 1];
  std::size_t data_length = response_length_ - 2;
  // A status-only response is not unwrapped, even under secure messaging.
  if (sm_active_ != 0 && data_length > 0) {
    std::size_t plain = 0;
    if (sm_unwrap(std::span(response_).first(data_length), enc_key_, mac_key_, plain) != 0)
      return CARD_SM_FAILURE;
    // The status bytes follow the plain data.
    response_[plain] = sw1;
    response_[plain + 1] = sw2;
    // For example, 50 bytes received give 48 wrapped bytes that unwrap to 27 plain ones. The
    // status moves to offsets 27 and 28, and response_length_ becomes 29.
    response_length_ = plain + 2;
    data_length = plain;
  }
  data_length_ = data_length;
  return (std::uint32_t{sw1} << 8) | sw2;
}

bool zCOSProtocol_Base::parse_status() {
  status_ = read_status();
  return status_ == SW_SUCCESS;
}

bool zCOSProtocol_Base::parse_copy_out(std::span<std::uint8_t> out, std::size_t& length) {
  if (!parse_status() || response_data().size() > out.size()) return false;
  std::copy(response_data().begin(), response_data().end(), out.begin());
  length = response_data().size();
  return true;
}

}  // namespace vt
