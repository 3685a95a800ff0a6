#include "pkcs11/pkcs11_core.h"

#include "pkcs11/pkcs11_library.h"
#include "platform/process.h"

namespace vt {
namespace {

void drop_inherited_state() noexcept {
  library().forget_after_fork();
  core().forget_after_fork();
}

// Both live for the whole time the module is loaded; constructed in this
// order at load, destroyed in reverse at unload.
pkcs11_library the_library;
Pkcs11Core the_core;

}  // namespace

pkcs11_library& library() noexcept { return the_library; }
Pkcs11Core& core() noexcept { return the_core; }

Pkcs11Core::Pkcs11Core() : tokens_(sessions_) {
  // PKCS#11: a child must call C_Initialize and then gets a library of its own.
  platform::on_fork_child(drop_inherited_state);
}

// At unload the reader registry may already be gone: the tokens are deleted
// without disconnecting (C_Finalize disconnects them).
Pkcs11Core::~Pkcs11Core() { sessions_.clear(); }

void Pkcs11Core::finalize() {
  wait_cancel_ = true;
  // PKCS#11 makes every session handle invalid here; the sessions go first,
  // with their operations and searches, then the tokens with their readers.
  sessions_.clear();
  tokens_.clear();
}

void Pkcs11Core::forget_after_fork() noexcept {
  sessions_.forget_all();
  tokens_.forget_all();
  wait_cancel_ = false;
  watcher_enabled_ = true;
}

}  // namespace vt
