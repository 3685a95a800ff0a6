// A simulated token in a simulated reader, connected through the module's
// device layer.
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
#include "format_steps.h"
#include "device/device_registry.h"
#include "simulator/vtsim/control.h"
#include "simulator/vtsim/token.h"
#include "tests/support/test_bytes.h"

namespace vt::test {

// The first two names are ones the module lists as token readers; the third is a reader it filters
// out, so it never gets a device.
inline constexpr char READER_A[] = "KorvexCryptoFIPS Token A 00 00";
inline constexpr char READER_B[] = "KorvexCryptoFIPS Token B 00 00";
inline constexpr char FOREIGN_READER[] = "Generic Smart Card Reader 00 00";

class CardTest : public ::testing::Test {
 protected:
  // sm_flag is shared global state, so it is cleared first; the reader must exist before the card
  // goes in, and dev is connected before the test body runs.
  void SetUp() override {
    sm_flag = 0;
    vtsim::reset_all();
    ASSERT_TRUE(vtsim::add_reader(READER_A));
    token = vtsim::token::create(options);
    ASSERT_TRUE(token);
    ASSERT_TRUE(vtsim::insert_card(READER_A, token));
    dev = device_registry().find_or_add(READER_A);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->connect(), SCARD_S_SUCCESS);
  }

  // Empties the registry and its cursor so no device pointer outlives the test, then resets the
  // simulator so the next SetUp starts with no readers.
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

  // Formats the card and installs its PINs, leaving sm_flag at 0.
  void format_token() { format_blank_token(dev, token->serial()); }

  // Read when SetUp creates the token, so a derived fixture must change it before calling
  // CardTest::SetUp.
  vtsim::token_options options{.serial = "SIM0000000000001"};
  std::shared_ptr<vtsim::token> token;
  // Owned by the device registry; it dangles once TearDown empties the registry.
  device_winscard* dev = nullptr;
};

}  // namespace vt::test
