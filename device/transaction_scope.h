// transaction_scope: one PC/SC transaction per call. While a scope is open on
// a thread, the first command a device sends there begins a transaction on
// its reader and the device joins the scope; when the scope closes, every
// transaction begun in it ends, on every path out of the call. So a sequence
// of commands within one call (a challenge and its proof, a file selection
// and its reads) reaches the card without another application's commands in
// between, whatever lock the application gave the library.
//
// A scope opened while another is open on the thread (a nested frame) adds
// nothing: the outermost one owns the transactions. The joined devices are
// chained through the devices themselves, so joining never allocates.
#pragma once

namespace vt {

class device_base;

class transaction_scope {
 public:
  transaction_scope() noexcept;
  ~transaction_scope();
  transaction_scope(const transaction_scope&) = delete;
  transaction_scope& operator=(const transaction_scope&) = delete;

  // The open (outermost) scope of the calling thread, or null.
  static transaction_scope* current() noexcept;

  // A device whose transaction has just begun for this scope.
  void join(device_base& device) noexcept;
  // A device that no longer holds its transaction (disconnected, reconnected
  // after a reset, destroyed) leaves without ending it.
  void leave(device_base& device) noexcept;

 private:
  bool outermost_;
  device_base* joined_ = nullptr;
};

}  // namespace vt
