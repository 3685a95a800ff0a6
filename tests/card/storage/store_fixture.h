// A simulated token in a simulated reader, formatted the way the token's
// format sequence does it, with the store under test laid out on it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cardos/card_result.h"
#include "cardos/device_functions.h"
#include "cardos/file_info_record.h"
#include "cardos/pin_records.h"
#include "cardos/pin_sequences.h"
#include "cardos/secure_messaging.h"
#include "cardos/zcosapi_devmgr.h"
#include "cardos/zcosapi_filemgr.h"
#include "device/device_registry.h"
#include "pkcs11/storage/pkcs11_card_store.h"
#include "pkcs11/storage/record_bytes.h"
#include "simulator/vtsim/control.h"
#include "simulator/vtsim/token.h"

namespace vt::test {

using bytes = std::vector<std::uint8_t>;

inline constexpr char READER[] = "KorvexCryptoFIPS Token A 00 00";
inline constexpr char SERIAL[] = "SIM0000000000042";
inline constexpr char SO_PIN[] = "so-pin-12345678";
inline constexpr char USER_PIN[] = "user-pin-1234";

inline std::span<const std::uint8_t> as_bytes(std::string_view s) {
  return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()};
}

inline bytes pattern(std::size_t n, std::uint8_t seed = 1) {
  bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return out;
}

inline bytes part(const bytes& b, std::size_t at, std::size_t n) {
  return at + n <= b.size() ? bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n))
                            : bytes{};
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sm_flag = 0;
    vtsim::reset_all();
    ASSERT_TRUE(vtsim::add_reader(READER));
    token = vtsim::token::create({.serial = SERIAL});
    ASSERT_TRUE(token);
    ASSERT_TRUE(vtsim::insert_card(READER, token));
    dev = device_registry().find_or_add(READER);
    ASSERT_NE(dev, nullptr);
    ASSERT_EQ(dev->connect(), SCARD_S_SUCCESS);
    store = std::make_unique<pkcs11_card_store>(dev);
    format();
  }

  void TearDown() override {
    store.reset();
    sm_flag = 0;
    while (mk_node* n = device_registry().head()) device_registry().remove_device(n);
    device_cursor() = nullptr;
    vtsim::reset_all();
  }

  // Wipes the card and lays the store out as a format does; the SO PIN stays
  // verified, secure messaging is left off for what follows.
  void format() {
    ASSERT_EQ(authenticate_device(dev, 1), CARD_OK);
    ASSERT_EQ(open_secure_channel(dev), CARD_OK);
    sm_flag = 1;
    const card_result r = zcosapi_devmgr(dev).FormatDevice("Talvern", "Talvern", "store test", SERIAL, 0);
    sm_flag = 0;
    ASSERT_EQ(r, CARD_OK);
    file_info_record mf;
    ASSERT_EQ(zcosapi_filemgr(dev).SelectMF(mf), CARD_OK);
    ASSERT_EQ(open_secure_channel(dev), CARD_OK);
    sm_flag = 1;
    ASSERT_EQ(reset_device_key(dev), CARD_OK);
    ASSERT_EQ(authenticate_device(dev, 1), CARD_OK);
    ASSERT_EQ(store->create_layout({.serial = SERIAL,
                                    .tag = layout::APPLICATION_TAG,
                                    .so_pin = SO_PIN,
                                    .so_max_tries = 15,
                                    .user_pin = USER_PIN,
                                    .user_max_tries = 10}),
              CARD_OK);
    ASSERT_EQ(store->init_data_store(), CARD_OK);
    ASSERT_EQ(store->init_secret_store(), CARD_OK);
    sm_flag = 0;
  }

  // The whole content of a file of the container directory, as the card has it.
  bytes file(std::string_view name) {
    std::size_t size = 0;
    EXPECT_EQ(store->file_size(name, size), CARD_OK) << name;
    bytes out;
    EXPECT_EQ(store->read_whole_file(name, size, out), CARD_OK) << name;
    return out;
  }

  bool exists(std::string_view name) {
    std::size_t size = 0;
    return store->file_size(name, size) == CARD_OK;
  }

  std::shared_ptr<vtsim::token> token;
  device_winscard* dev = nullptr;
  std::unique_ptr<pkcs11_card_store> store;
};

}  // namespace vt::test
