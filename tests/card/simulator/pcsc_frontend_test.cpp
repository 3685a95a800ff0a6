// The in-process PC/SC front end: readers, handles, resets and removals, status-change
// waits, and the fault injection and counters of the tokens behind it.
#include <gtest/gtest.h>
#include <winscard.h>

#include <chrono>
#include <future>
#include <thread>

#include "simulator/vtsim/control.h"
#include "simulator/vtsim/list_cards.h"

namespace {

using vtsim::bytes;

// Only reader A and the foreign reader are added in SetUp; reader B appears only when the PnP test
// adds it. The foreign reader never gets a card, so connecting to it reports that no smart card is
// present.
constexpr char kReaderA[] = "KorvexCryptoFIPS Token A 00 00";
constexpr char kReaderB[] = "KorvexCryptoFIPS Token B 00 00";
constexpr char kForeign[] = "Other Vendor Reader 00 00";

// Each test starts from a cleared simulator with two readers, a token with a known serial in
// reader A, and one context. The order matters: reset_all runs first, then the readers are added,
// then the token is inserted before anything connects.
class pcsc_frontend : public ::testing::Test {
 protected:
  void SetUp() override {
    // reset_all drops readers, cards and contexts left over from an earlier test. The list-readers
    // test below shows that a context held across it becomes an invalid handle.
    vtsim::reset_all();
    ASSERT_TRUE(vtsim::add_reader(kReaderA));
    ASSERT_TRUE(vtsim::add_reader(kForeign));
    // The serial is read back at offset 96 of the get-info response in the transmit test.
    token_ = vtsim::token::create({.serial = "SIM0000000000001"});
    ASSERT_TRUE(token_);
    ASSERT_TRUE(vtsim::insert_card(kReaderA, token_));
    ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &ctx_), SCARD_S_SUCCESS);
  }
  void TearDown() override {
    // The return value is not checked; reset_all then clears any handles or extra contexts the
    // test left open.
    SCardReleaseContext(ctx_);
    vtsim::reset_all();
  }

  // Asks for T0 or T1 and expects the card to choose T1, which is why transmit always passes the
  // T1 PCI. ASSERT cannot be used in a function that returns a value, so a failed connect is
  // recorded and handle 0 is returned to the test.
  SCARDHANDLE connect(const char* reader) {
    SCARDHANDLE h = 0;
    DWORD protocol = 0;
    EXPECT_EQ(SCardConnect(ctx_, reader, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &h, &protocol),
              SCARD_S_SUCCESS);
    EXPECT_EQ(protocol, static_cast<DWORD>(SCARD_PROTOCOL_T1));
    return h;
  }

  // Fills a 4096-byte receive buffer and trims it to the length the call reports. On any error the
  // response is emptied, so bytes from an earlier exchange cannot pass for an answer.
  static LONG transmit(SCARDHANDLE h, const bytes& command, bytes& response) {
    response.assign(4096, 0);
    DWORD length = static_cast<DWORD>(response.size());
    const LONG rv = SCardTransmit(h, SCARD_PCI_T1, command.data(), static_cast<DWORD>(command.size()), nullptr,
                                  response.data(), &length);
    response.resize(rv == SCARD_S_SUCCESS ? length : 0);
    return rv;
  }

  SCARDCONTEXT ctx_ = 0;
  std::shared_ptr<vtsim::token> token_;
};

// Reads the status word from the last two bytes, high byte first: {…, 0x90, 0x00} gives 0x9000. A
// response shorter than two bytes gives 0, which the fault cases expect for dropped and one-byte
// answers.
std::uint16_t status_of(const bytes& r) { return r.size() < 2 ? 0 : static_cast<std::uint16_t>(r[r.size() - 2] << 8 | r.back()); }

TEST_F(pcsc_frontend, ListsReadersAsMultiStringWithSizeQueryAndAutoAllocation) {
  DWORD length = 0;
  ASSERT_EQ(SCardListReaders(ctx_, nullptr, nullptr, &length), SCARD_S_SUCCESS);
  // The multi-string has each name followed by a NUL and one extra NUL at the end, and the length
  // counts all of them.
  const std::string expected = std::string(kReaderA) + '\0' + kForeign + '\0' + '\0';
  EXPECT_EQ(length, expected.size());

  // A buffer one byte short fails, and the call writes the needed length back through the same
  // length pointer.
  std::string small(length - 1, 'x');
  DWORD short_length = length - 1;
  EXPECT_EQ(SCardListReaders(ctx_, nullptr, small.data(), &short_length), SCARD_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(short_length, length);

  char* list = nullptr;
  DWORD auto_length = SCARD_AUTOALLOCATE;
  // With SCARD_AUTOALLOCATE, the address of the pointer goes in the buffer argument. The front end
  // allocates the list, and SCardFreeMemory releases it through the same context.
  ASSERT_EQ(SCardListReaders(ctx_, nullptr, reinterpret_cast<LPSTR>(&list), &auto_length), SCARD_S_SUCCESS);
  EXPECT_EQ(std::string(list, auto_length), expected);
  EXPECT_EQ(SCardFreeMemory(ctx_, list), SCARD_S_SUCCESS);

  // After reset_all no reader exists, so a new context sees none and the old context is refused.
  vtsim::reset_all();
  SCARDCONTEXT fresh = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &fresh), SCARD_S_SUCCESS);
  EXPECT_EQ(SCardListReaders(fresh, nullptr, nullptr, &length), SCARD_E_NO_READERS_AVAILABLE);
  EXPECT_EQ(SCardListReaders(ctx_, nullptr, nullptr, &length), SCARD_E_INVALID_HANDLE);  // dropped by reset_all
  SCardReleaseContext(fresh);
}

// Five refusals in turn: an unknown name, a reader without a card, a request for T0 alone while
// the card speaks T1, a context value that was never issued, and an exclusive connect while a
// shared handle is open.
TEST_F(pcsc_frontend, ConnectRefusalsFollowPcscLite) {
  SCARDHANDLE h = 0;
  DWORD protocol = 0;
  EXPECT_EQ(SCardConnect(ctx_, "No Such Reader", SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &h, &protocol),
            SCARD_E_UNKNOWN_READER);
  EXPECT_EQ(SCardConnect(ctx_, kForeign, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &h, &protocol), SCARD_E_NO_SMARTCARD);
  EXPECT_EQ(SCardConnect(ctx_, kReaderA, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0, &h, &protocol), SCARD_E_PROTO_MISMATCH);
  EXPECT_EQ(SCardConnect(ctx_ + 1000, kReaderA, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &h, &protocol),
            SCARD_E_INVALID_HANDLE);
  const SCARDHANDLE exclusive_blocker = connect(kReaderA);
  EXPECT_EQ(SCardConnect(ctx_, kReaderA, SCARD_SHARE_EXCLUSIVE, SCARD_PROTOCOL_T1, &h, &protocol),
            SCARD_E_SHARING_VIOLATION);
  SCardDisconnect(exclusive_blocker, SCARD_LEAVE_CARD);
}

TEST_F(pcsc_frontend, TransmitReachesTheCard) {
  const SCARDHANDLE h = connect(kReaderA);
  bytes r;
  // The challenge command has Le 0x10, so the response is 16 data bytes plus 2 status bytes, 18 in
  // all.
  ASSERT_EQ(transmit(h, {0x00, 0x84, 0x00, 0x00, 0x10}, r), SCARD_S_SUCCESS);
  ASSERT_EQ(r.size(), 18u);
  EXPECT_EQ(status_of(r), 0x9000);

  // Le 8 gives 8 data bytes plus the status word, 10 bytes.
  ASSERT_EQ(transmit(h, {0x80, 0x05, 0x00, 0x00, 0x08}, r), SCARD_S_SUCCESS);
  EXPECT_EQ(r.size(), 10u);
  EXPECT_EQ(status_of(r), 0x9000);

  ASSERT_EQ(transmit(h, {0x00, 0xCA, 0x01, 0x01, 0x00}, r), SCARD_S_SUCCESS);
  // The 130 bytes are 128 data bytes and the status word; the serial sits at bytes 96 to 111.
  ASSERT_EQ(r.size(), 130u);
  EXPECT_EQ(std::string(r.begin() + 96, r.begin() + 112), "SIM0000000000001");

  // Too small a receive buffer: the needed length comes back.
  bytes small(10);
  // A 10-byte buffer against a 130-byte answer: the call fails and reports 130.
  DWORD length = static_cast<DWORD>(small.size());
  const bytes get_info{0x00, 0xCA, 0x01, 0x01, 0x00};
  EXPECT_EQ(SCardTransmit(h, SCARD_PCI_T1, get_info.data(), 5, nullptr, small.data(), &length),
            SCARD_E_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, 130u);
  // A T0 PCI on a T1 connection is refused before the card is reached.
  EXPECT_EQ(SCardTransmit(h, SCARD_PCI_T0, get_info.data(), 5, nullptr, small.data(), &length),
            SCARD_E_PROTO_MISMATCH);
  // The short buffer still cost an exchange (as with pcsc-lite); the protocol mismatch did not.
  EXPECT_EQ(token_->exchanges(), 4u);
  // Counters can be filtered by instruction byte. The two 0xCA exchanges are the full get-info and
  // the short-buffer one. The four in total add the challenge and the first 0x80 0x05 command.
  EXPECT_EQ(token_->exchanges(0xCA), 2u);
  EXPECT_EQ(SCardDisconnect(h, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
  // Once disconnected, the handle is no longer known to the front end.
  EXPECT_EQ(transmit(h, get_info, r), SCARD_E_INVALID_HANDLE);
}

TEST_F(pcsc_frontend, ResetByAnotherApplicationIsReportedUntilReconnect) {
  const SCARDHANDLE h = connect(kReaderA);
  bytes r;
  // reset_card plays a reset made by another application. Every call on the open handle, including
  // beginning a transaction, reports SCARD_W_RESET_CARD until the handle reconnects.
  ASSERT_TRUE(vtsim::reset_card(kReaderA));
  EXPECT_EQ(transmit(h, {0x80, 0x05, 0x00, 0x00, 0x08}, r), SCARD_W_RESET_CARD);
  EXPECT_EQ(SCardBeginTransaction(h), SCARD_W_RESET_CARD);
  DWORD protocol = 0;
  // Reconnecting with LEAVE_CARD clears the warning without resetting the card again.
  ASSERT_EQ(SCardReconnect(h, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol),
            SCARD_S_SUCCESS);
  EXPECT_EQ(transmit(h, {0x80, 0x05, 0x00, 0x00, 0x08}, r), SCARD_S_SUCCESS);

  // A reset disposition by one handle is seen by the others, not by itself.
  const SCARDHANDLE other = connect(kReaderA);
  // Reconnecting other with RESET_CARD resets the card. other carries on normally, while h, which
  // had already cleared its warning, gets it again.
  ASSERT_EQ(SCardReconnect(other, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_RESET_CARD, &protocol), SCARD_S_SUCCESS);
  EXPECT_EQ(transmit(other, {0x80, 0x05, 0x00, 0x00, 0x08}, r), SCARD_S_SUCCESS);
  EXPECT_EQ(transmit(h, {0x80, 0x05, 0x00, 0x00, 0x08}, r), SCARD_W_RESET_CARD);
}

TEST_F(pcsc_frontend, RemovedCardAndReaderAreReportedToOpenHandles) {
  const SCARDHANDLE h = connect(kReaderA);
  bytes r;
  // remove_card hands back the same shared token that SetUp inserted.
  auto card = vtsim::remove_card(kReaderA);
  ASSERT_EQ(card, token_);
  EXPECT_EQ(transmit(h, {0x80, 0x05, 0x00, 0x00, 0x08}, r), SCARD_W_REMOVED_CARD);
  DWORD protocol = 0;
  EXPECT_EQ(SCardReconnect(h, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol), SCARD_E_NO_SMARTCARD);

  // Another token in the same reader is not the card the handle knew.
  ASSERT_TRUE(vtsim::insert_card(kReaderA, vtsim::token::create({})));
  // Inserting a different token does not clear the removal warning. Only a reconnect binds the
  // handle to the new card.
  EXPECT_EQ(transmit(h, {0x80, 0x05, 0x00, 0x00, 0x08}, r), SCARD_W_REMOVED_CARD);
  ASSERT_EQ(SCardReconnect(h, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, SCARD_LEAVE_CARD, &protocol), SCARD_S_SUCCESS);
  EXPECT_EQ(transmit(h, {0x80, 0x05, 0x00, 0x00, 0x08}, r), SCARD_S_SUCCESS);

  // Once the reader itself is removed, the open handle reports it unavailable and the name is no
  // longer accepted for new connections.
  ASSERT_TRUE(vtsim::remove_reader(kReaderA));
  EXPECT_EQ(transmit(h, {0x80, 0x05, 0x00, 0x00, 0x08}, r), SCARD_E_READER_UNAVAILABLE);
  SCARDHANDLE again = 0;
  EXPECT_EQ(SCardConnect(ctx_, kReaderA, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T1, &again, &protocol),
            SCARD_E_UNKNOWN_READER);
}

// As pcsc-lite: another handle's transaction waits, its transmit is refused.
TEST_F(pcsc_frontend, TransactionsOfOtherHandlesWait) {
  const SCARDHANDLE first = connect(kReaderA);
  const SCARDHANDLE second = connect(kReaderA);
  ASSERT_EQ(SCardBeginTransaction(first), SCARD_S_SUCCESS);
  // Ending a transaction that this handle never began is refused.
  EXPECT_EQ(SCardEndTransaction(second, SCARD_LEAVE_CARD), SCARD_E_NOT_TRANSACTED);
  bytes r;
  // While first holds the transaction, second's transmit is refused at once rather than left
  // waiting.
  EXPECT_EQ(transmit(second, {0x80, 0x05, 0x00, 0x00, 0x08}, r), SCARD_E_SHARING_VIOLATION);
  EXPECT_EQ(transmit(first, {0x80, 0x05, 0x00, 0x00, 0x08}, r), SCARD_S_SUCCESS);
  // second begins its own transaction on another thread. The 50 ms timeout shows it is blocked
  // until first ends its transaction.
  auto waiting = std::async(std::launch::async, [&] { return SCardBeginTransaction(second); });
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_EQ(SCardEndTransaction(first, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
  EXPECT_EQ(waiting.get(), SCARD_S_SUCCESS);
  // Now second holds the transaction, so first is the one refused.
  EXPECT_EQ(transmit(first, {0x80, 0x05, 0x00, 0x00, 0x08}, r), SCARD_E_SHARING_VIOLATION);
  EXPECT_EQ(SCardEndTransaction(second, SCARD_LEAVE_CARD), SCARD_S_SUCCESS);
}

// --- status-change waits -------------------------------------------------------------------

class status_change : public pcsc_frontend {
 protected:
  // Starts a wait over the given states on its own thread and returns once it is blocked.
  std::future<LONG> wait_in_background(std::vector<SCARD_READERSTATE>& states) {
    // The lambda holds states by reference, and SCardGetStatusChange writes dwEventState into it.
    // The caller must keep the vector alive and leave it alone until the future is read.
    auto f = std::async(std::launch::async, [this, &states] {
      return SCardGetStatusChange(ctx_, INFINITE, states.data(), static_cast<DWORD>(states.size()));
    });
    while (vtsim::status_waiters() == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return f;
  }
  // The states a caller holds after acknowledging every change.
  std::vector<SCARD_READERSTATE> settled(std::initializer_list<const char*> names) {
    std::vector<SCARD_READERSTATE> states;
    // UNAWARE entries make the zero-timeout call report every reader's current state.
    for (const char* n : names) states.push_back({n, nullptr, SCARD_STATE_UNAWARE, 0, 0, {}});
    EXPECT_EQ(SCardGetStatusChange(ctx_, 0, states.data(), static_cast<DWORD>(states.size())), SCARD_S_SUCCESS);
    // Each event state minus CHANGED becomes the known state, so a later call returns only on a
    // real change.
    for (auto& s : states) s.dwCurrentState = s.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
    return states;
  }
};

TEST_F(status_change, FirstLookReportsCurrentStatesAndATR) {
  // The pseudo-reader name is accepted in upper case here and in mixed case in the PnP test.
  auto states = settled({kReaderA, kForeign, "\\\\?PNP?\\NOTIFICATION"});
  EXPECT_TRUE(states[0].dwEventState & SCARD_STATE_PRESENT);
  EXPECT_EQ(bytes(states[0].rgbAtr, states[0].rgbAtr + states[0].cbAtr), vtsim::token_atr());
  EXPECT_TRUE(states[1].dwEventState & SCARD_STATE_EMPTY);
  // The high 16 bits of the pseudo-reader's event state hold the reader count: 2 here, reader A
  // and the foreign reader.
  EXPECT_EQ(states[2].dwEventState >> 16, 2u);  // the pseudo-reader carries the reader count
  // Nothing changed since: a zero time-out reports the time-out.
  EXPECT_EQ(SCardGetStatusChange(ctx_, 0, states.data(), static_cast<DWORD>(states.size())), SCARD_E_TIMEOUT);
  // A short nonzero timeout also ends with the timeout status when nothing changes.
  EXPECT_EQ(SCardGetStatusChange(ctx_, 30, states.data(), static_cast<DWORD>(states.size())), SCARD_E_TIMEOUT);
}

TEST_F(status_change, RemovalAndInsertionWakeABlockedWait) {
  auto states = settled({kReaderA});
  auto removed = wait_in_background(states);
  vtsim::remove_card(kReaderA);
  ASSERT_EQ(removed.get(), SCARD_S_SUCCESS);
  EXPECT_TRUE(states[0].dwEventState & SCARD_STATE_CHANGED);
  EXPECT_TRUE(states[0].dwEventState & SCARD_STATE_EMPTY);

  // The removal is acknowledged first; with the old known state left in place, the next wait would
  // return at once on the same change.
  states[0].dwCurrentState = states[0].dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
  auto inserted = wait_in_background(states);
  vtsim::insert_card(kReaderA, token_);
  ASSERT_EQ(inserted.get(), SCARD_S_SUCCESS);
  EXPECT_TRUE(states[0].dwEventState & SCARD_STATE_PRESENT);
}

// The card is removed and put back between two looks, so the reader is present both before and
// after. The call still reports CHANGED, because the event count has moved.
TEST_F(status_change, QuickRemoveAndReinsertIsSeenThroughTheEventCount) {
  auto states = settled({kReaderA});
  vtsim::remove_card(kReaderA);
  vtsim::insert_card(kReaderA, token_);
  ASSERT_EQ(SCardGetStatusChange(ctx_, 0, states.data(), 1), SCARD_S_SUCCESS);
  EXPECT_TRUE(states[0].dwEventState & SCARD_STATE_CHANGED);
  EXPECT_TRUE(states[0].dwEventState & SCARD_STATE_PRESENT);
}

TEST_F(status_change, ReaderArrivalAndDepartureWakeThePnPEntry) {
  auto states = settled({kReaderA, "\\\\?PnP?\\Notification"});
  auto arrived = wait_in_background(states);
  vtsim::add_reader(kReaderB);
  ASSERT_EQ(arrived.get(), SCARD_S_SUCCESS);
  EXPECT_TRUE(states[1].dwEventState & SCARD_STATE_CHANGED);
  // Adding reader B raises the count from 2 to 3.
  EXPECT_EQ(states[1].dwEventState >> 16, 3u);

  // Unplugging the reader that holds the token: the entry loses PRESENT and becomes unknown.
  for (auto& s : states) s.dwCurrentState = s.dwEventState & ~static_cast<DWORD>(SCARD_STATE_CHANGED);
  auto departed = wait_in_background(states);
  vtsim::remove_reader(kReaderA);
  ASSERT_EQ(departed.get(), SCARD_S_SUCCESS);
  // The entry for a reader that no longer exists reports UNKNOWN and loses PRESENT.
  EXPECT_TRUE(states[0].dwEventState & SCARD_STATE_UNKNOWN);
  EXPECT_FALSE(states[0].dwEventState & SCARD_STATE_PRESENT);
  // The count drops back to 2: the foreign reader and reader B.
  EXPECT_EQ(states[1].dwEventState >> 16, 2u);
}

TEST_F(status_change, CancelEndsOnlyTheWaitsOfItsContext) {
  auto states = settled({kReaderA});
  auto waiting = wait_in_background(states);
  SCARDCONTEXT other = 0;
  ASSERT_EQ(SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &other), SCARD_S_SUCCESS);
  // Cancelling a different context leaves this wait blocked, as the 50 ms timeout shows.
  // Cancelling ctx_ ends it with SCARD_E_CANCELLED.
  ASSERT_EQ(SCardCancel(other), SCARD_S_SUCCESS);
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(50)), std::future_status::timeout);
  ASSERT_EQ(SCardCancel(ctx_), SCARD_S_SUCCESS);
  EXPECT_EQ(waiting.get(), SCARD_E_CANCELLED);
  SCardReleaseContext(other);
}

// --- faults and observation -----------------------------------------------------------------

TEST_F(pcsc_frontend, InjectedFaultsShapeTheResponse) {
  const SCARDHANDLE h = connect(kReaderA);
  const bytes health{0x80, 0x05, 0x00, 0x00, 0x08};
  bytes r;
  struct fault_case {
    vtsim::fault f;
    std::size_t expected_size;
    std::uint16_t expected_status;
  };
  // Each case gives a fault, the expected size and the expected status. short_data with length 4
  // keeps 4 data bytes plus the status word, 6 bytes. long_response with length 3 gives 10 + 3 =
  // 13 bytes and status 0x9000. short_response with length 1 leaves one byte, which status_of
  // reads as 0.
  const fault_case cases[] = {
      {{.kind = vtsim::fault_kind::force_status, .status = 0x6982}, 2, 0x6982},
      {{.kind = vtsim::fault_kind::drop_response}, 0, 0},
      {{.kind = vtsim::fault_kind::short_response, .length = 1}, 1, 0},
      {{.kind = vtsim::fault_kind::long_response, .length = 3}, 13, 0x9000},
      {{.kind = vtsim::fault_kind::short_data, .length = 4}, 6, 0x9000},
      {{.kind = vtsim::fault_kind::delay, .delay = std::chrono::milliseconds(5)}, 10, 0x9000},
  };
  for (const auto& c : cases) {
    token_->inject(c.f);
    ASSERT_EQ(transmit(h, health, r), SCARD_S_SUCCESS);
    EXPECT_EQ(r.size(), c.expected_size);
    EXPECT_EQ(status_of(r), c.expected_status);
    ASSERT_EQ(transmit(h, health, r), SCARD_S_SUCCESS);  // one exchange each, then normal again
    EXPECT_EQ(r.size(), 10u);
  }
}

TEST_F(pcsc_frontend, FaultsCanWaitForTheirInstructionAndSkipExchanges) {
  const SCARDHANDLE h = connect(kReaderA);
  // Tracing must be on before the exchanges so that all six are recorded.
  token_->set_tracing(true);
  // The fault waits for instruction 0xCA, so the 0x80 0x05 commands pass untouched. It lets one
  // matching exchange through (skip 1), forces the next two (count 2), and then stops. Traced:
  // health, get, health, get, get, get gives 9000, 9000, 9000, 6A82, 6A82, 9000.
  token_->inject({.kind = vtsim::fault_kind::force_status, .status = 0x6A82, .skip = 1, .count = 2, .ins = 0xCA});
  bytes r;
  const bytes get_data{0x00, 0xCA, 0x01, 0x09, 0x00};
  const bytes health{0x80, 0x05, 0x00, 0x00, 0x08};
  std::vector<std::uint16_t> seen;
  for (const bytes* c : {&health, &get_data, &health, &get_data, &get_data, &get_data}) {
    ASSERT_EQ(transmit(h, *c, r), SCARD_S_SUCCESS);
    seen.push_back(status_of(r));
  }
  EXPECT_EQ(seen, (std::vector<std::uint16_t>{0x9000, 0x9000, 0x9000, 0x6A82, 0x6A82, 0x9000}));
  const auto trace = token_->trace();
  ASSERT_EQ(trace.size(), 6u);
  // trace[3] is the first forced exchange; its response is only the two forced status bytes.
  EXPECT_EQ(trace[3].command, get_data);
  EXPECT_EQ(trace[3].response, (bytes{0x6A, 0x82}));
  // Four get-data exchanges in all, forced ones included.
  EXPECT_EQ(token_->exchanges(0xCA), 4u);
  // clear_counters resets the totals to zero.
  token_->clear_counters();
  EXPECT_EQ(token_->exchanges(), 0u);
}

TEST_F(pcsc_frontend, ListCardsNamesTheTokenForItsATR) {
  const bytes atr = vtsim::token_atr();
  char* names = nullptr;
  DWORD length = SCARD_AUTOALLOCATE;
  // The token's own ATR is listed under card_name.
  ASSERT_EQ(SCardListCards(ctx_, atr.data(), nullptr, 0, reinterpret_cast<LPSTR>(&names), &length), SCARD_S_SUCCESS);
  EXPECT_STREQ(names, vtsim::card_name);
  SCardFreeMemory(ctx_, names);
  // An ATR of the same length filled with 0x3B matches no card. The answer is an empty
  // multi-string, so the length is 1, the final NUL only.
  const bytes other(atr.size(), 0x3B);
  length = 0;
  ASSERT_EQ(SCardListCards(ctx_, other.data(), nullptr, 0, nullptr, &length), SCARD_S_SUCCESS);
  EXPECT_EQ(length, 1u);
}

}  // namespace
