/*
 * Gives a device with no transport its default behaviour: the I/O entry points fail with -1, while
 * set_presence returns 0 and attach does nothing. The reader lock, the call-transaction
 * bookkeeping and the session keys are real here and shared by subclasses. lock pairs the locker's
 * open and acquire; unlock undoes both.
 */
#include "device/device_base.h"

#include <algorithm>

#include <mbedtls/platform_util.h>

namespace vt {

// Leaving the scope first keeps it from pointing at a destroyed device; zeroize wipes the keys in
// a way the compiler may not drop.
device_base::~device_base() {
  drop_call_transaction();
  mbedtls_platform_zeroize(enc_key_.data(), enc_key_.size());
  mbedtls_platform_zeroize(mac_key_.data(), mac_key_.size());
}

LONG device_base::send(std::span<const std::uint8_t>) { return -1; }

int device_base::receive(std::span<std::uint8_t>, std::size_t&) { return -1; }

int device_base::transmit(std::span<const std::uint8_t>, std::span<std::uint8_t>, std::size_t&) {
  return -1;
}

int device_base::set_option(int) { return -1; }

int device_base::set_presence(int) { return 0; }

void device_base::attach(SCARDCONTEXT, SCARDHANDLE) {}

int device_base::lock(std::uint32_t timeout_ms) {
  const char* name = reader_name();
  // A device without a reader locks on the empty name.
  if (locker_.open(name == nullptr ? "" : name, 0) != 0) return 1;
  return locker_.acquire(timeout_ms) == 0 ? 0 : 2;
}

int device_base::unlock() {
  locker_.release();
  locker_.close();
  return 0;
}

LONG device_base::join_call_transaction() {
  transaction_scope* scope = transaction_scope::current();
  // With no scope, or with the scope's transaction already held, nothing is begun, so later
  // commands of one call reuse the first one's transaction.
  if (scope == nullptr || scope_ != nullptr) return SCARD_S_SUCCESS;
  const LONG rc = begin_transaction();
  // Only a successful begin is recorded with the scope, so a failed one leaves nothing for the
  // scope to end.
  if (rc == SCARD_S_SUCCESS) scope->join(*this);
  return rc;
}

void device_base::drop_call_transaction() noexcept {
  if (scope_ != nullptr) scope_->leave(*this);
}

int device_base::set_session_keys(std::span<const std::uint8_t, 32> enc,
                                  std::span<const std::uint8_t, 32> mac) {
  std::copy(enc.begin(), enc.end(), enc_key_.begin());
  std::copy(mac.begin(), mac.end(), mac_key_.begin());
  return 0;
}

}  // namespace vt
