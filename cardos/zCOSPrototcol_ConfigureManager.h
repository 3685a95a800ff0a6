// Command builder of the configuration command "EnableDisableCD" (class 0xF0,
// never wrapped).
#pragma once

#include <cstdint>

#include "cardos/zCOSProtocol_Base.h"

namespace vt {

class zCOSPrototcol_ConfigureManager : public zCOSProtocol_Base {
 public:
  using zCOSProtocol_Base::zCOSProtocol_Base;

  card_result build_enable_disable_cd(std::uint8_t flag) {
    return build("EnableDisableCD", APDU_CASE_1, 0xF0, 0x40, flag, 0x00);
  }
};

}  // namespace vt
