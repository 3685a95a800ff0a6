// A device that records the commands it is given and answers from a script,
// for checking command bytes and response handling without a card.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <string>
#include <vector>

#include "device/device_base.h"
#include "tests/support/test_bytes.h"

namespace vt::test {

class fake_device : public device_base {
 public:
  // Queues the next response APDU (data then SW1 SW2).
  void answer(bytes response) { script_.push_back(std::move(response)); }
  void answer_sw(std::uint16_t sw) { answer({static_cast<std::uint8_t>(sw >> 8), static_cast<std::uint8_t>(sw)}); }

  int transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> response,
               std::size_t& length) override {
    sent.emplace_back(command.begin(), command.end());
    if (script_.empty()) return TRANSMIT_SEND_FAILED;
    bytes r = std::move(script_.front());
    script_.pop_front();
    if (r.size() < 2 || r.size() > response.size()) return TRANSMIT_NO_RESPONSE;
    std::copy(r.begin(), r.end(), response.begin());
    length = r.size();
    return TRANSMIT_OK;
  }

  std::vector<bytes> sent;

 private:
  std::deque<bytes> script_;
};

}  // namespace vt::test
