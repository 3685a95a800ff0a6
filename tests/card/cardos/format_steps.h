// The card commands that bring a blank token to a formatted one, in the order
// the formatting sequence sends them, plus an SO PIN 1, a user PIN 2 and
// eight empty PIN slots. Shared by the card and interop tests.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string_view>

#include "cardos/device_functions.h"
#include "cardos/pin_sequences.h"
#include "cardos/secure_messaging.h"
#include "cardos/zcosapi_devmgr.h"
#include "cardos/zcosapi_filemgr.h"
#include "cardos/zcosapi_pinmgr.h"

namespace vt::test {

inline constexpr char SO_PIN[] = "so-pin-12345678";
inline constexpr char USER_PIN[] = "user-pin-1234";
inline constexpr std::uint8_t USER_TRIES = 3;

inline void install_pins(device_base* dev) {
  zcosapi_pinmgr pins(dev);
  ASSERT_EQ(pins.InstalPin({.pin = 1, .algorithm = 0x40002000, .pin_type = 0x82, .retry_limit = 15,
                            .value = SO_PIN, .access1 = 0xFF, .access2 = 0xFF, .extra1 = 0, .extra2 = 16}),
            CARD_OK);
  ASSERT_EQ(pins.InstalPin({.pin = 2, .algorithm = 0x40002000, .pin_type = 0x82, .retry_limit = USER_TRIES,
                            .value = USER_PIN, .access1 = 0xFF, .access2 = 0xFF, .extra1 = 0, .extra2 = 1}),
            CARD_OK);
  for (std::uint8_t id = 3; id <= 10; ++id)
    ASSERT_EQ(pins.InstalPin({.pin = id, .algorithm = 0x4FFFFFFF, .pin_type = 0x84, .retry_limit = 0, .value = "",
                              .access1 = 0xFF, .access2 = 0xFF, .extra1 = 0, .extra2 = 0}),
              CARD_OK)
        << int(id);
}

// Formats the card, wiping what was on it, then resets the device key and
// authenticates with it. Secure messaging stays on where the card opens it.
inline void format_card(device_base* dev, std::string_view serial, std::string_view label) {
  std::array<std::uint8_t, 4> sm_item{};
  std::size_t len = 0;
  ASSERT_EQ(zcosapi_filemgr(dev).GetData(0x0109, sm_item, len), CARD_OK);
  const bool sm_expected = std::any_of(sm_item.begin(), sm_item.end(), [](auto b) { return b != 0; });
  if (sm_expected) {
    ASSERT_EQ(authenticate_device(dev, 1), CARD_OK);
    ASSERT_EQ(open_secure_channel(dev), CARD_OK);
    sm_flag = 1;
  }
  const card_result r = zcosapi_devmgr(dev).FormatDevice("Talvern", "Talvern", label, serial, 0);
  sm_flag = 0;
  ASSERT_EQ(r, CARD_OK);
  file_info_record mf;
  ASSERT_EQ(zcosapi_filemgr(dev).SelectMF(mf), CARD_OK);
  sm_flag = open_secure_channel(dev) == CARD_OK ? 1 : 0;
  ASSERT_EQ(reset_device_key(dev), CARD_OK);
  ASSERT_EQ(authenticate_device(dev, 1), CARD_OK);
}

inline void format_blank_token(device_base* dev, std::string_view serial) {
  format_card(dev, serial, "card test");
  if (::testing::Test::HasFatalFailure()) return;
  install_pins(dev);
  sm_flag = 0;
}

}  // namespace vt::test
