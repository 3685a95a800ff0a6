// The command managers: one method per card operation, each running exactly
// one exchange (build, transmit, parse) and answering a card_result: 0, 1, 2,
// 0x8005, 0x9000 (good status, data of the wrong size) or the card's status
// word. Callers make a manager on the stack with a device and the current
// secure-messaging flag, call one method and drop it.
#pragma once

#include "cardos/card_result.h"
#include "cardos/secure_messaging.h"
#include "device/device_base.h"

namespace vt {

class zcosapi_base {
 public:
  zcosapi_base(device_base* device, int sm_enabled) : device_(device), sm_enabled_(sm_enabled) {}
  // With the process-wide secure-messaging flag as it stands.
  explicit zcosapi_base(device_base* device) : zcosapi_base(device, sm_flag.load()) {}
  virtual ~zcosapi_base() = default;
  zcosapi_base(const zcosapi_base&) = delete;
  zcosapi_base& operator=(const zcosapi_base&) = delete;

  [[nodiscard]] device_base* device() const { return device_; }
  [[nodiscard]] int sm_enabled() const { return sm_enabled_; }

 protected:
  // One exchange on a protocol object whose command has been built with
  // result `built`; `parse` decodes the response and reports success.
  template <class Protocol, class Parse>
  card_result run(Protocol& p, card_result built, Parse parse) const {
    if (built != CARD_OK) return built;
    if (card_result r = p.exchange(*device_); r != CARD_OK) return r;
    return parse() ? CARD_OK : p.status();
  }
  template <class Protocol>
  card_result run_status(Protocol& p, card_result built) const {
    return run(p, built, [&] { return p.parse_status(); });
  }

  device_base* device_;
  int sm_enabled_;
};

}  // namespace vt
