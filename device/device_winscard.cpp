/*
 * Implements a device over one PC/SC reader. connect builds a system-scope context and retries the
 * card connection. send clears the last response, joins the thread's call transaction and
 * transmits once; after an error it runs recover and retries once. receive and transmit read the
 * kept response. send and begin_transaction share recover, which rebuilds the connection after a
 * service stop, reconnects after a reset and latches a card removal.
 */
#include "device/device_winscard.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include <mbedtls/platform_util.h>

namespace vt {

device_winscard::device_winscard(std::string_view reader, int owns_handles)
    : owns_handles_(owns_handles) {
  // Truncated to 255 characters; the value-initialised array supplies the terminating NUL.
  const std::size_t n = std::min(reader.size(), NAME_CAPACITY - 1);
  std::copy_n(reader.begin(), n, reader_name_.begin());
}

device_winscard::~device_winscard() {
  // Handles handed in through attach are left to whoever made them.
  if (owns_handles_ == 1) disconnect();
  // The last response may hold card data, so it is wiped.
  mbedtls_platform_zeroize(response_.data(), response_.size());
}

LONG device_winscard::disconnect() {
  // The reader's transaction ends with the handle.
  drop_call_transaction();
  if (card_ != 0) SCardDisconnect(card_, SCARD_LEAVE_CARD);
  if (context_ != 0) SCardReleaseContext(context_);
  // Zeroing marks the device disconnected for connected() and makes a second disconnect harmless.
  card_ = 0;
  context_ = 0;
  return 0;
}

LONG device_winscard::connect_card() {
  return VT_SCardConnect(context_, reader_name_.data(), SCARD_SHARE_SHARED,
                         SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1, &card_, &active_protocol_);
}

LONG device_winscard::connect() {
  // Starting from disconnect releases any earlier handles, so a connect never leaks them.
  disconnect();
  card_removed_ = false;
  LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
  if (rc != SCARD_S_SUCCESS) {
    context_ = 0;
    return rc;
  }
  // Up to 10 attempts; if each one sees a removed card, the 1000 ms waits add up to about 10 s.
  for (int attempt = 0; attempt < CONNECT_ATTEMPTS; ++attempt) {
    rc = connect_card();
    if (rc == SCARD_S_SUCCESS) return SCARD_S_SUCCESS;
    card_ = 0;
    if (rc == SCARD_W_REMOVED_CARD) {
      // The card is being re-inserted: give it time.
      std::this_thread::sleep_for(std::chrono::milliseconds(REMOVED_CARD_WAIT_MS));
    } else if (rc == SCARD_E_UNKNOWN_READER) {
      // Retrying cannot make an unknown reader appear.
      disconnect();
      return rc;
    } else if (rc == SCARD_E_SERVICE_STOPPED) {
      // The stopped service's context is useless, so a new one is made and the loop tries again.
      disconnect();
      LONG est = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
      if (est != SCARD_S_SUCCESS) {
        context_ = 0;
        return est;
      }
    }
  }
  // All attempts are spent, and rc holds the last error.
  disconnect();
  return rc;
}

LONG device_winscard::recover(LONG error) {
  if (error == SCARD_E_SERVICE_STOPPED) {
    disconnect();
    LONG rc = SCardEstablishContext(SCARD_SCOPE_SYSTEM, nullptr, nullptr, &context_);
    if (rc != SCARD_S_SUCCESS) {
      context_ = 0;
      return rc;
    }
    rc = connect_card();
    if (rc != SCARD_S_SUCCESS) {
      card_ = 0;
      disconnect();
      return rc;
    }
    // The service powered the card down when it stopped.
    ++resets_;
    return SCARD_S_SUCCESS;
  }
  if (error == SCARD_W_REMOVED_CARD) {
    // The error is returned unchanged, so send gives up without a retry.
    card_removed_ = true;
    return error;
  }
  if (error == SCARD_W_RESET_CARD) {
    const LONG rc = SCardReconnect(card_, SCARD_SHARE_SHARED, SCARD_PROTOCOL_T0 | SCARD_PROTOCOL_T1,
                                   SCARD_LEAVE_CARD, &active_protocol_);
    if (rc == SCARD_S_SUCCESS) {
      ++resets_;
      // A reset by another application ends the transaction it broke into.
      drop_call_transaction();
    }
    return rc;
  }
  // For any other error recover reports success, so send simply retries the command once.
  return SCARD_S_SUCCESS;
}

LONG device_winscard::transmit_once(std::span<const std::uint8_t> command,
                                    std::span<std::uint8_t> received, DWORD& received_length) {
  // This is in-out: the capacity goes in, and the byte count comes out.
  received_length = static_cast<DWORD>(received.size());
  // The token answers over T=1, whatever was negotiated.
  return SCardTransmit(card_, SCARD_PCI_T1, command.data(), static_cast<DWORD>(command.size()),
                       nullptr, received.data(), &received_length);
}

LONG device_winscard::send(std::span<const std::uint8_t> command) {
  // Cleared first, so a failed send leaves receive with nothing to return.
  mbedtls_platform_zeroize(response_.data(), response_.size());
  response_length_ = 0;
  if (command.empty() || command.size() > DEVICE_BUFFER_SIZE) return SCARD_E_INVALID_PARAMETER;

  // Joining before the transmit puts the command inside the call's transaction.
  if (const LONG joined = join_call_transaction(); joined != SCARD_S_SUCCESS) return joined;
  DWORD received = 0;
  LONG rc = transmit_once(command, response_, received);
  if (rc != SCARD_S_SUCCESS) {
    LONG recovered = recover(rc);
    if (recovered != SCARD_S_SUCCESS) return recovered;
    // After a reconnect the device holds no transaction, so this join begins one on the new
    // handle.
    if (const LONG joined = join_call_transaction(); joined != SCARD_S_SUCCESS) return joined;
    rc = transmit_once(command, response_, received);
  }
  // Only a non-empty response that fits the buffer is kept for receive.
  if (rc == SCARD_S_SUCCESS && received > 0 && received <= DEVICE_BUFFER_SIZE) {
    response_length_ = received;
    return SCARD_S_SUCCESS;
  }
  return rc;
}

LONG device_winscard::card_status() {
  if (card_ == 0) return SCARD_E_INVALID_HANDLE;
  // A latched removal is answered without asking the service.
  if (card_removed_) return SCARD_W_REMOVED_CARD;
  DWORD state = 0;
  DWORD protocol = 0;
  DWORD atr_length = 0;
  DWORD name_length = 0;
  // The name and the ATR are not fetched; only the returned code matters.
  return VT_SCardStatus(card_, nullptr, &name_length, &state, &protocol, nullptr, &atr_length);
}

int device_winscard::receive(std::span<std::uint8_t> buffer, std::size_t& length) {
  // A bare status word such as 90 00 is 2 bytes and passes; anything shorter is refused.
  if (response_length_ < 2 || response_length_ > buffer.size()) return RECEIVE_NO_RESPONSE;
  std::copy_n(response_.begin(), response_length_, buffer.begin());
  length = response_length_;
  return 0;
}

int device_winscard::transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> response,
                              std::size_t& response_length) {
  if (send(command) != SCARD_S_SUCCESS) return TRANSMIT_SEND_FAILED;
  if (receive(response, response_length) != 0) return TRANSMIT_NO_RESPONSE;
  return TRANSMIT_OK;
}

int device_winscard::set_option(int value) {
  option_ = value;
  return 0;
}

int device_winscard::set_presence(int value) {
  presence_ = value;
  return 0;
}

void device_winscard::attach(SCARDCONTEXT context, SCARDHANDLE card) {
  // The previous handles are overwritten without being released.
  context_ = context;
  card_ = card;
}

LONG device_winscard::begin_transaction() {
  const LONG rc = SCardBeginTransaction(card_);
  if (rc == SCARD_S_SUCCESS) return rc;
  // The second begin runs only once recover reports the card reachable; a removed card returns its
  // error here.
  if (const LONG recovered = recover(rc); recovered != SCARD_S_SUCCESS) return recovered;
  return SCardBeginTransaction(card_);
}

LONG device_winscard::end_transaction() { return SCardEndTransaction(card_, SCARD_LEAVE_CARD); }

void device_winscard::end_call_transaction() {
  // pcsc-lite keeps the transaction of a handle whose card was reset since
  // its last command until the handle reconnects: reconnect, as the next
  // command would, and end it there.
  if (end_transaction() == SCARD_W_RESET_CARD && recover(SCARD_W_RESET_CARD) == SCARD_S_SUCCESS) {
    (void)end_transaction();
  }
}

}  // namespace vt
