// Reader discovery and the connection's recovery against the simulator's
// virtual readers.
#include <gtest/gtest.h>

#include <cstring>

#include "card_fixture.h"

namespace vt::test {
namespace {

// Starts and ends with no readers and no card fixture, so each test builds only the readers it
// needs.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { vtsim::reset_all(); }
  void TearDown() override {
    while (mk_node* n = device_registry().head()) device_registry().remove_device(n);
    device_cursor() = nullptr;
    vtsim::reset_all();
  }
  // Returns the reader list as one string of names, each followed by a NUL, with one more NUL at
  // the end; its length is the byte count the call reports.
  std::string enumerate(int expected_result = 0) {
    std::array<char, 1024> buf{};
    std::size_t len = 0;
    EXPECT_EQ(enumerate_readers(buf, len), expected_result);
    return {buf.data(), len};
  }
};

using namespace std::string_literals;

// With no reader, or with only a reader the filter rejects, the list is empty and no device is
// registered.
TEST_F(Registry, NoReaderGivesAnEmptyList) {
  EXPECT_EQ(enumerate(), "");
  ASSERT_TRUE(vtsim::add_reader(FOREIGN_READER));
  EXPECT_EQ(enumerate(), "");
  EXPECT_EQ(device_registry().device_count(), 0);
}

TEST_F(Registry, MatchingReadersInOrderAndUnpluggedOnesDropped) {
  ASSERT_TRUE(vtsim::add_reader(READER_A));
  ASSERT_TRUE(vtsim::add_reader(FOREIGN_READER));
  ASSERT_TRUE(vtsim::add_reader(READER_B));
  // The foreign reader sits between A and B but is left out, and A still comes before B.
  const std::string both = READER_A + "\0"s + READER_B + "\0"s + "\0"s;
  EXPECT_EQ(enumerate(), both);
  EXPECT_EQ(find_device(FOREIGN_READER), nullptr);
  EXPECT_EQ(device_registry().device_count(), 2);
  EXPECT_EQ(device_registry().device_at(0), find_device(READER_A));
  // Only two devices exist, at indexes 0 and 1.
  EXPECT_EQ(device_registry().device_at(2), nullptr);
  device_winscard* b = find_device(READER_B);

  // Unplugging A drops its device at the next enumeration, while B keeps the same object.
  ASSERT_TRUE(vtsim::remove_reader(READER_A));
  EXPECT_EQ(enumerate(), READER_B + "\0\0"s);
  EXPECT_EQ(find_device(READER_A), nullptr);
  EXPECT_EQ(find_device(READER_B), b);
  EXPECT_EQ(device_registry().device_count(), 1);
}

TEST_F(Registry, BufferOfExactlyTheNeededLength) {
  ASSERT_TRUE(vtsim::add_reader(READER_A));
  // The name's own NUL plus the list's closing NUL: for the 30-character name, 32 bytes.
  const std::size_t needed = std::strlen(READER_A) + 2;
  std::vector<char> buf(needed);
  std::size_t len = 0;
  // One byte short gives result 2 and still sets len to the length needed, so a caller can size a
  // buffer and call again.
  EXPECT_EQ(enumerate_readers(std::span(buf).first(needed - 1), len), 2);
  EXPECT_EQ(len, needed);
  EXPECT_EQ(enumerate_readers(buf, len), 0);
  EXPECT_EQ(len, needed);
  EXPECT_EQ(std::string(buf.data(), len), READER_A + "\0\0"s);
}

TEST_F(Registry, ScanMarksPresenceAndAReturningReaderKeepsItsDevice) {
  ASSERT_TRUE(vtsim::add_reader(READER_A));
  int gone = -1, added = -1;
  // scan returns 1 while the reader is plugged in and 0 once it is gone; a new device starts as
  // PRESENCE_NEW and refresh moves it to PRESENCE_PRESENT.
  EXPECT_EQ(device_registry().scan(gone, added, TOKEN_READER_FILTER), 1);
  EXPECT_EQ(added, 1);
  device_winscard* a = find_device(READER_A);
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->presence(), PRESENCE_NEW);
  EXPECT_EQ(device_registry().refresh(TOKEN_READER_FILTER), 1);
  EXPECT_EQ(a->presence(), PRESENCE_PRESENT);

  ASSERT_TRUE(vtsim::remove_reader(READER_A));
  EXPECT_EQ(device_registry().scan(gone, added, TOKEN_READER_FILTER), 0);
  EXPECT_EQ(gone, 1);
  EXPECT_EQ(a->presence(), PRESENCE_GONE);
  // Plugging the same name back in reuses the old device, so added stays 0 and presence goes
  // straight to PRESENCE_PRESENT.
  ASSERT_TRUE(vtsim::add_reader(READER_A));
  EXPECT_EQ(device_registry().scan(gone, added, TOKEN_READER_FILTER), 1);
  EXPECT_EQ(added, 0);
  EXPECT_EQ(find_device(READER_A), a);
  EXPECT_EQ(a->presence(), PRESENCE_PRESENT);
}

TEST_F(Registry, ConnectToAVanishedReaderGivesUpAtOnce) {
  ASSERT_TRUE(vtsim::add_reader(READER_A));
  device_winscard* a = device_registry().find_or_add(READER_A);
  ASSERT_TRUE(vtsim::remove_reader(READER_A));
  // The reader is gone, so connect fails with SCARD_E_UNKNOWN_READER and the device stays
  // disconnected.
  EXPECT_EQ(a->connect(), SCARD_E_UNKNOWN_READER);
  EXPECT_FALSE(a->connected());
}

class Connection : public CardTest {};

// The card reset breaks the held connection; the device reconnects and sends the command again,
// and the counter, cleared before the reset, sees exactly one exchange of instruction 0x05. The
// third call shows the new connection keeps working.
TEST_F(Connection, ResetCardIsReconnectedAndTheCommandRepeatedOnce) {
  std::array<std::uint8_t, 8> health{};
  ASSERT_EQ(zcosapi_devmgr(dev).GetHealthStatus(health), CARD_OK);
  token->clear_counters();
  ASSERT_TRUE(vtsim::reset_card(READER_A));
  EXPECT_EQ(zcosapi_devmgr(dev).GetHealthStatus(health), CARD_OK);
  EXPECT_EQ(token->exchanges(0x05), 1u);
  EXPECT_EQ(zcosapi_devmgr(dev).GetHealthStatus(health), CARD_OK);
}

// Each injected fault spoils one exchange: a one-byte answer or none gives CARD_NO_RESPONSE, a
// long answer gives CARD_WRONG_SIZE, and the next call without a fault succeeds.
TEST_F(Connection, MissingOrOneByteResponsesGiveTwo) {
  std::array<std::uint8_t, 8> health{};
  token->inject({.kind = vtsim::fault_kind::short_response, .length = 1});
  EXPECT_EQ(zcosapi_devmgr(dev).GetHealthStatus(health), CARD_NO_RESPONSE);
  token->inject({.kind = vtsim::fault_kind::drop_response});
  EXPECT_EQ(zcosapi_devmgr(dev).GetHealthStatus(health), CARD_NO_RESPONSE);
  token->inject({.kind = vtsim::fault_kind::long_response, .length = 4});
  EXPECT_EQ(zcosapi_devmgr(dev).GetHealthStatus(health), CARD_WRONG_SIZE);
  EXPECT_EQ(zcosapi_devmgr(dev).GetHealthStatus(health), CARD_OK);
}

// Without a card the command is never sent, whether the device is still connected or has been
// disconnected.
TEST_F(Connection, SendFailsOnceTheCardIsGone) {
  std::array<std::uint8_t, 8> health{};
  vtsim::remove_card(READER_A);
  EXPECT_EQ(zcosapi_devmgr(dev).GetHealthStatus(health), CARD_NOT_SENT);
  ASSERT_EQ(dev->disconnect(), 0);
  EXPECT_EQ(zcosapi_devmgr(dev).GetHealthStatus(health), CARD_NOT_SENT);
}

}  // namespace
}  // namespace vt::test
