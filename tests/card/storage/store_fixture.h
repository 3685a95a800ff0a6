// The simulated token of the card tests, formatted the way the token's format
// sequence does it, with the store under test laid out on it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "cardos/pin_records.h"
#include "pkcs11/storage/pkcs11_card_store.h"
#include "pkcs11/storage/record_bytes.h"
#include "tests/card/cardos/card_fixture.h"

namespace vt::test {

inline constexpr char SERIAL[] = "SIM0000000000042";

inline bytes pattern(std::size_t n, std::uint8_t seed = 1) {
  bytes out(n);
  for (std::size_t i = 0; i < n; ++i) out[i] = static_cast<std::uint8_t>(seed + i * 7 + i / 251);
  return out;
}

inline bytes part(const bytes& b, std::size_t at, std::size_t n) {
  return at + n <= b.size() ? bytes(b.begin() + static_cast<std::ptrdiff_t>(at), b.begin() + static_cast<std::ptrdiff_t>(at + n))
                            : bytes{};
}

class StoreTest : public CardTest {
 protected:
  StoreTest() { options.serial = SERIAL; }

  void SetUp() override {
    CardTest::SetUp();
    if (HasFatalFailure()) return;
    store = std::make_unique<pkcs11_card_store>(dev);
    format();
  }

  void TearDown() override {
    store.reset();
    CardTest::TearDown();
  }

  // Wipes the card and lays the store out as a format does; the SO PIN stays
  // verified, secure messaging is left off for what follows.
  void format() {
    format_card(dev, SERIAL, "store test");
    if (HasFatalFailure()) return;
    ASSERT_EQ(sm_flag, 1);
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

  // Selects the container directory, reads its records and adds containers
  // 0 to count - 1, each named `name`.
  void add_containers(std::size_t count, const std::string& name) {
    ASSERT_EQ(store->select_container_dir(), CARD_OK);
    container_table table;
    ASSERT_EQ(store->read_all_containers(table), CARD_OK);
    for (std::size_t i = 0; i < count; ++i) ASSERT_EQ(store->create_container_records(i, name), CARD_OK);
  }

  // The whole content of a file of the container directory, as the card has it.
  bytes file(std::string_view name) {
    bytes out;
    EXPECT_EQ(store->read_whole_file(name, 0xFFFF, out), CARD_OK) << name;
    return out;
  }

  bool exists(std::string_view name) {
    std::size_t size = 0;
    return store->file_size(name, size) == CARD_OK;
  }

  std::unique_ptr<pkcs11_card_store> store;
};

}  // namespace vt::test
