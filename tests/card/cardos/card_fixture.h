// A simulated token in a simulated reader, connected through the module's
// device layer, and the steps that bring a blank token to a formatted one
// with an SO PIN, a user PIN and a plain file.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "cardos/card_result.h"
#include "cardos/device_functions.h"
#include "cardos/pin_sequences.h"
#include "cardos/secure_messaging.h"
#include "cardos/zcosapi_devmgr.h"
#include "cardos/zcosapi_filemgr.h"
#include "cardos/zcosapi_pinmgr.h"
#include "device/device_registry.h"
#include "simulator/vtsim/control.h"
#include "simulator/vtsim/token.h"

namespace vt::test {

using bytes = std::vector<std::uint8_t>;

inline constexpr char READER_A[] = "KorvexCryptoFIPS Token A 00 00";
inline constexpr char READER_B[] = "KorvexCryptoFIPS Token B 00 00";
inline constexpr char FOREIGN_READER[] = "Generic Smart Card Reader 00 00";
inline constexpr char SO_PIN[] = "so-pin-12345678";
inline constexpr char USER_PIN[] = "user-pin-1234";
inline constexpr std::uint8_t USER_TRIES = 3;

inline bytes hex(std::string_view s) {
  bytes out;
  for (std::size_t i = 0; i + 1 < s.size();) {
    if (s[i] == ' ') {
      ++i;
      continue;
    }
    out.push_back(static_cast<std::uint8_t>(std::stoi(std::string(s.substr(i, 2)), nullptr, 16)));
    i += 2;
  }
  return out;
}

inline bytes concat(bytes a, const bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

class CardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sm_flag = 0;
    vtsim::reset_all();
    ASSERT_TRUE(vtsim::add_reader(READER_A));
    token = vtsim::token::create(options);
    ASSERT_TRUE(vtsim::insert_card(READER_A, token));
    dev = device_registry().find_or_add(READER_A);
    ASSERT_EQ(dev->connect(), SCARD_S_SUCCESS);
  }

  void TearDown() override {
    sm_flag = 0;
    while (mk_node* n = device_registry().head()) device_registry().remove_device(n);
    device_cursor() = nullptr;
    vtsim::reset_all();
  }

  // The command APDUs sent since the trace was last cleared.
  std::vector<bytes> sent() const {
    std::vector<bytes> out;
    for (const auto& e : token->trace()) out.emplace_back(e.command.begin(), e.command.end());
    return out;
  }

  // Formats the blank token the way the formatting sequence does and lays
  // out what the tests need: SO PIN 1, user PIN 2, eight empty PIN slots.
  void format_token() {
    std::array<std::uint8_t, 4> sm_item{};
    std::size_t len = 0;
    ASSERT_EQ(zcosapi_filemgr(dev).GetData(0x0109, sm_item, len), CARD_OK);
    const bool sm_expected = std::any_of(sm_item.begin(), sm_item.end(), [](auto b) { return b != 0; });
    if (sm_expected) {
      ASSERT_EQ(authenticate_device(dev, 1), CARD_OK);
      ASSERT_EQ(open_secure_channel(dev), CARD_OK);
      sm_flag = 1;
    }
    card_result r = zcosapi_devmgr(dev).FormatDevice("Talvern", "Talvern", "card test", token->serial(), 0);
    sm_flag = 0;
    ASSERT_EQ(r, CARD_OK);
    file_info_record mf;
    ASSERT_EQ(zcosapi_filemgr(dev).SelectMF(mf), CARD_OK);
    sm_flag = open_secure_channel(dev) == CARD_OK ? 1 : 0;
    ASSERT_EQ(reset_device_key(dev), CARD_OK);
    ASSERT_EQ(authenticate_device(dev, 1), CARD_OK);
    install_pins();
    sm_flag = 0;
  }

  void install_pins() {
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

  vtsim::token_options options{.serial = "SIM0000000000001"};
  std::shared_ptr<vtsim::token> token;
  device_winscard* dev = nullptr;
};

}  // namespace vt::test
