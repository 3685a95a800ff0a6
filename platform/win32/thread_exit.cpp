/*
 * Runs registered hooks when a thread exits, through one fiber-local slot whose callback receives
 * that thread's hook list. The list is created on a thread's first registration, and run_hooks
 * calls the hooks in registration order, then frees the list.
 */
#include "platform/thread_exit.h"

#include <windows.h>

#include <new>
#include <utility>
#include <vector>

namespace vt::platform {
namespace {

using exit_hooks = std::vector<std::pair<void (*)(void*), void*>>;

void WINAPI run_hooks(void* data) {
  auto* hooks = static_cast<exit_hooks*>(data);
  for (const auto& [hook, arg] : *hooks) hook(arg);
  delete hooks;
}

// Freed with the module: the callback must not outlive its code.
struct fls_slot {
  DWORD index = FlsAlloc(run_hooks);
  ~fls_slot() {
    if (index != FLS_OUT_OF_INDEXES) FlsFree(index);
  }
};

fls_slot& slot() {
  static fls_slot s;
  return s;
}

}  // namespace

// Returns false when there is no slot, when the list cannot be allocated or stored, or when the
// append throws. A list that could not be stored is deleted at once.
bool at_thread_exit(void (*hook)(void*), void* arg) noexcept {
  const DWORD index = slot().index;
  if (index == FLS_OUT_OF_INDEXES) return false;
  auto* hooks = static_cast<exit_hooks*>(FlsGetValue(index));
  if (!hooks) {
    hooks = new (std::nothrow) exit_hooks;
    if (!hooks) return false;
    if (!FlsSetValue(index, hooks)) {
      delete hooks;
      return false;
    }
  }
  try {
    hooks->emplace_back(hook, arg);
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace vt::platform
