// One connection to one token reader, as the command layer sees it: exchange a
// command APDU for a response APDU, plus the two secure-messaging keys agreed
// with the card and a machine-wide per-reader lock. The base class does no
// I/O; device_winscard implements it over PC/SC.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "device/device_mutex_locker.h"
#include "device/pcsc.h"
#include "device/transaction_scope.h"

namespace vt {

// Exchange buffers of a device: a command or response APDU never exceeds them.
inline constexpr std::size_t DEVICE_BUFFER_SIZE = 2048;

// Results of transmit.
inline constexpr int TRANSMIT_OK = 0;
inline constexpr int TRANSMIT_SEND_FAILED = 1;
inline constexpr int TRANSMIT_NO_RESPONSE = 2;
// Result of receive when there is no usable response.
inline constexpr int RECEIVE_NO_RESPONSE = 3;

// Presence of a device's reader at the registry's last scan.
inline constexpr int PRESENCE_PRESENT = 0;
inline constexpr int PRESENCE_NEW = 1;
inline constexpr int PRESENCE_GONE = 2;

class device_base {
 public:
  using key = std::array<std::uint8_t, 32>;

  device_base() = default;
  virtual ~device_base();  // wipes the session keys; the locker gives back its holds
  device_base(const device_base&) = delete;
  device_base& operator=(const device_base&) = delete;

  // PC/SC results (SCARD_S_SUCCESS or an SCARD_E_/SCARD_W_ code); -1 here.
  virtual LONG connect() { return -1; }
  virtual LONG disconnect() { return -1; }
  virtual LONG send(std::span<const std::uint8_t> command);
  // Copies the last response (data and status word) into `buffer`; 0, or
  // RECEIVE_NO_RESPONSE when there is none, it is shorter than two bytes or
  // longer than `buffer`.
  virtual int receive(std::span<std::uint8_t> buffer, std::size_t& length);
  // send then receive: TRANSMIT_OK, TRANSMIT_SEND_FAILED or TRANSMIT_NO_RESPONSE.
  virtual int transmit(std::span<const std::uint8_t> command, std::span<std::uint8_t> response,
                       std::size_t& response_length);
  virtual int set_option(int value);
  // NUL-terminated reader name, or null for a device without a reader.
  [[nodiscard]] virtual const char* reader_name() const { return nullptr; }
  virtual int set_presence(int value);
  virtual void attach(SCARDCONTEXT context, SCARDHANDLE card);
  [[nodiscard]] virtual int presence() const { return 3; }
  // 2 for a PC/SC device, 0 here.
  [[nodiscard]] virtual int device_kind() const { return 0; }

  // Takes the machine-wide lock "Global\" + reader name: 0 when held, 1 when
  // the lock cannot be opened, 2 when it was not obtained within `timeout_ms`.
  virtual int lock(std::uint32_t timeout_ms);
  // Gives back every hold and closes the lock; 0.
  virtual int unlock();
  virtual LONG begin_transaction() { return 0; }
  virtual LONG end_transaction() { return 0; }
  // Holds the transaction of a call in progress (see transaction_scope).
  [[nodiscard]] bool in_call_transaction() const noexcept { return scope_ != nullptr; }

  // Stores the keys of a new secure-messaging agreement.
  int set_session_keys(std::span<const std::uint8_t, 32> enc, std::span<const std::uint8_t, 32> mac);
  [[nodiscard]] const key& enc_key() const { return enc_key_; }
  [[nodiscard]] const key& mac_key() const { return mac_key_; }

 protected:
  // Before a command: when a scope is open on this thread and the device
  // holds no transaction yet, begins one and joins the scope. SCARD_S_SUCCESS,
  // or the error of the begin (the command must then not go out).
  LONG join_call_transaction();
  // The transaction went with the card handle (a disconnect, a reconnect
  // after a reset): the device leaves its scope without ending it.
  void drop_call_transaction() noexcept;
  // Ends the transaction when its scope closes.
  virtual void end_call_transaction() { (void)end_transaction(); }

  device_mutex_locker locker_;

 private:
  friend class transaction_scope;

  key enc_key_{};
  key mac_key_{};
  transaction_scope* scope_ = nullptr;  // the scope whose transaction this device holds
  device_base* next_joined_ = nullptr;  // the next device of that scope
};

}  // namespace vt
