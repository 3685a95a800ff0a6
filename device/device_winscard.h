// A device on one PC/SC reader: connection with retries, one exchange at a
// time with recovery from a reset card or a restarted PC/SC service, and the
// last response kept for receive.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "device/device_base.h"

namespace vt {

class device_winscard : public device_base {
 public:
  static constexpr std::size_t NAME_CAPACITY = 256;  // including the terminating NUL
  static constexpr int CONNECT_ATTEMPTS = 10;
  static constexpr unsigned REMOVED_CARD_WAIT_MS = 1000;

  // Copies the reader name (at most 255 characters). With owns_handles 1 the
  // device makes its own context and card handle and releases them when
  // destroyed; with 0 they are handed in through attach.
  device_winscard(std::string_view reader, int owns_handles);
  ~device_winscard() override;

  // Connects from a clean state; 0 or the PC/SC error of the failed step
  // (the device is then left disconnected).
  LONG connect() override;
  LONG disconnect() override;
  // One SCardTransmit (T=1); after an error, one recovery step and one retry.
  // Inside a call (transaction_scope) the first command begins the call's
  // transaction, and a retry after a reconnect begins it again.
  // A card that left the reader is not retried: the command might reach
  // another card put in its place; the device keeps SCARD_W_REMOVED_CARD
  // (card_removed) until it connects again. Commands longer than
  // DEVICE_BUFFER_SIZE are refused.
  LONG send(std::span<const std::uint8_t> command) override;
  int receive(std::span<std::uint8_t> buffer, std::size_t& length) override;
  int transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> response,
               std::size_t& response_length) override;
  int set_option(int value) override;
  [[nodiscard]] const char* reader_name() const override { return reader_name_.data(); }
  int set_presence(int value) override;
  void attach(SCARDCONTEXT context, SCARDHANDLE card) override;
  [[nodiscard]] int presence() const override { return presence_; }
  [[nodiscard]] int device_kind() const override { return 2; }
  // SCardBeginTransaction; after an error, the recovery step, and once the
  // card is reachable again (reconnected after a reset or a restarted
  // service) one more begin on the new connection.
  LONG begin_transaction() override;
  LONG end_transaction() override;

  [[nodiscard]] int owns_handles() const { return owns_handles_; }
  [[nodiscard]] bool connected() const { return card_ != 0; }

  // Whether the connection still reaches the card it was made to, without
  // talking to the card: SCARD_S_SUCCESS, SCARD_W_RESET_CARD, or the error
  // that says it does not (SCARD_W_REMOVED_CARD, no card handle, ...).
  LONG card_status();
  // A send saw the card leave the reader since the last connect.
  [[nodiscard]] bool card_removed() const { return card_removed_; }
  // How often a send has reconnected to a card that lost its volatile state
  // (a reset by another application, a restarted PC/SC service).
  [[nodiscard]] std::uint32_t resets() const { return resets_; }

 protected:
  void end_call_transaction() override;

 private:
  LONG recover(LONG error);
  LONG connect_card();
  LONG transmit_once(std::span<const std::uint8_t> command, std::span<std::uint8_t> received,
                     DWORD& received_length);

  std::array<char, NAME_CAPACITY> reader_name_{};
  int presence_ = PRESENCE_PRESENT;
  SCARDCONTEXT context_ = 0;
  SCARDHANDLE card_ = 0;
  DWORD active_protocol_ = SCARD_PROTOCOL_T1;
  std::array<std::uint8_t, DEVICE_BUFFER_SIZE> response_{};
  std::size_t response_length_ = 0;
  int option_ = 0;
  int owns_handles_ = 0;
  bool card_removed_ = false;
  std::uint32_t resets_ = 0;
};

}  // namespace vt
