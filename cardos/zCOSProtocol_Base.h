// The protocol object of one exchange: it builds the command APDU (wrapping
// it under secure messaging when its class byte asks for it), holds the
// response, and splits it into data and status word. Made on the stack of a
// manager method and dropped after it; its buffers and key copies are wiped.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "cardos/apdu_record.h"
#include "cardos/card_result.h"
#include "device/device_base.h"

namespace vt {

class zCOSProtocol_Base {
 public:
  static constexpr std::size_t BUFFER_SIZE = 4096;

  // Copies the device's secure-messaging keys; sm_enabled selects the class
  // byte of the 80/84 and 00/04 command families.
  zCOSProtocol_Base(const device_base& device, int sm_enabled);
  ~zCOSProtocol_Base();
  zCOSProtocol_Base(const zCOSProtocol_Base&) = delete;
  zCOSProtocol_Base& operator=(const zCOSProtocol_Base&) = delete;

  // Encodes `rec` into the command buffer, wrapping it first when bit 0x04 of
  // its class byte is set. 0, 1 (wrapping failed) or 2 (encoding failed).
  card_result build(apdu_record& rec);
  // Makes the record of one command and builds it.
  card_result build(std::string_view name, int apdu_case, std::uint8_t cla, std::uint8_t ins,
                    std::uint8_t p1, std::uint8_t p2, std::vector<std::uint8_t> data = {},
                    std::uint32_t le = 0);

  // The device's transmit: 0, 1 (send failed) or 2 (no usable response).
  card_result exchange(device_base& device);

  // Unwraps a wrapped response and splits it: the status word, or 0x8005 when
  // unwrapping fails or the response is shorter than two bytes.
  std::uint32_t read_status();
  // read_status into status(); true when it is 0x9000.
  bool parse_status();
  // parse_status, then copies the response data when it fits `out` (with
  // status 0x9000 and data too long for `out` the result is 0x9000).
  bool parse_copy_out(std::span<std::uint8_t> out, std::size_t& length);

  // Response data without the status word (valid after read_status).
  [[nodiscard]] std::span<const std::uint8_t> response_data() const {
    return std::span(response_).first(data_length_);
  }
  [[nodiscard]] std::uint32_t status() const { return status_; }
  [[nodiscard]] std::span<const std::uint8_t> command() const {
    return std::span(command_).first(command_length_);
  }
  [[nodiscard]] bool sm_active() const { return sm_active_ != 0; }

  [[nodiscard]] std::uint8_t cla_80_84() const { return sm_enabled_ != 0 ? 0x84 : 0x80; }
  [[nodiscard]] std::uint8_t cla_00_04() const { return sm_enabled_ != 0 ? 0x04 : 0x00; }

  // Command data with its final capacity reserved, so that building it never
  // leaves a stray copy of a PIN or key on the heap.
  static std::vector<std::uint8_t> data_buffer(std::size_t capacity);

 private:
  std::array<std::uint8_t, BUFFER_SIZE> command_{};
  std::size_t command_length_ = 0;
  std::array<std::uint8_t, BUFFER_SIZE> response_{};
  std::size_t response_length_ = 0;
  std::size_t data_length_ = 0;
  std::uint32_t status_ = 0;
  device_base::key enc_key_{};
  device_base::key mac_key_{};
  int sm_active_ = 0;
  int sm_enabled_ = 0;
};

}  // namespace vt
