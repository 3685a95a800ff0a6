// The five exports: one process-wide token manager behind a lock, and no
// exception past the boundary.
#include <mutex>

#include "tools/keywarden/keywarden.h"
#include "tools/keywarden/token_manager.h"

namespace {

using vt::keywarden::token_manager;

// Never destroyed: unloading the module from a static destructor (on Windows,
// inside the loader's detach notification) is unsafe. A process that skips
// uninit_pkcs11 leaves the module to the loader at exit.
token_manager& manager() {
  static auto* const instance = new token_manager;
  return *instance;
}

std::mutex& manager_lock() {
  static std::mutex lock;
  return lock;
}

template <class Call>
kw_status guarded(Call&& call) noexcept {
  try {
    const std::lock_guard<std::mutex> hold(manager_lock());
    return call(manager());
  } catch (...) {
    return KW_ERR_INTERNAL;
  }
}

}  // namespace

extern "C" {

KW_API kw_status KW_CALL init_pkcs11(const char* library) {
  return guarded([&](token_manager& m) { return m.init(library); });
}

KW_API kw_status KW_CALL token_find(kw_token_handle* handles, uint32_t* count) {
  return guarded([&](token_manager& m) { return m.find(handles, count); });
}

KW_API kw_status KW_CALL token_connect(uint32_t index) {
  return guarded([&](token_manager& m) { return m.connect(index); });
}

KW_API kw_status KW_CALL token_format(kw_token_handle handle, const kw_format_params* params) {
  return guarded([&](token_manager& m) { return m.format(handle, params); });
}

KW_API kw_status KW_CALL uninit_pkcs11(void) {
  return guarded([](token_manager& m) { return m.uninit(); });
}

}  // extern "C"
