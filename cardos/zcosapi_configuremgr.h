// The configuration command "EnableDisableCD".
#pragma once

#include <cstdint>

#include "cardos/zCOSPrototcol_ConfigureManager.h"
#include "cardos/zcosapi_base.h"

namespace vt {

class zcosapi_configuremgr : public zcosapi_base {
 public:
  using zcosapi_base::zcosapi_base;

  // P1 = flag (0 or 1 as used).
  card_result EnableDisableCD(std::uint8_t flag) {
    if (device_ == nullptr) return CARD_NOT_SENT;
    zCOSPrototcol_ConfigureManager p(*device_, sm_enabled_);
    return run_status(p, p.build_enable_disable_cd(flag));
  }
};

}  // namespace vt
