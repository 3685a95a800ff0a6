/*
 * Tracks the outermost transaction scope open on each thread and the devices that joined it. The
 * joined devices are chained through their own scope_ and next_joined_ fields. A nested scope
 * records nothing. The outermost scope unhooks each joined device before ending its transaction.
 */
#include "device/transaction_scope.h"

#include "device/device_base.h"

namespace vt {
namespace {

// One slot per thread, so scopes on different threads never see each other.
thread_local transaction_scope* open_scope = nullptr;

}  // namespace

transaction_scope::transaction_scope() noexcept : outermost_(open_scope == nullptr) {
  if (outermost_) open_scope = this;
}

transaction_scope::~transaction_scope() {
  if (!outermost_) return;
  // Closed before the devices are told, so that what end_call_transaction
  // does cannot join this scope again.
  open_scope = nullptr;
  // Each device is unhooked before end_call_transaction runs, so that call finds it outside any
  // scope.
  while (device_base* d = joined_) {
    joined_ = d->next_joined_;
    d->scope_ = nullptr;
    d->next_joined_ = nullptr;
    d->end_call_transaction();
  }
}

transaction_scope* transaction_scope::current() noexcept { return open_scope; }

// Pushes at the head, so the destructor ends transactions in reverse order of joining.
void transaction_scope::join(device_base& device) noexcept {
  device.scope_ = this;
  device.next_joined_ = joined_;
  joined_ = &device;
}

// A device not in the chain has only its own fields cleared.
void transaction_scope::leave(device_base& device) noexcept {
  for (device_base** link = &joined_; *link != nullptr; link = &(*link)->next_joined_) {
    if (*link == &device) {
      *link = device.next_joined_;
      break;
    }
  }
  device.scope_ = nullptr;
  device.next_joined_ = nullptr;
}

}  // namespace vt
