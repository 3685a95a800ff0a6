/*
 * Each thread's exit hooks live in a thread_local list whose destructor runs them in registration
 * order as the thread ends.
 */
#include "platform/thread_exit.h"

#include <utility>
#include <vector>

namespace vt::platform {
namespace {

struct exit_hooks {
  std::vector<std::pair<void (*)(void*), void*>> list;
  ~exit_hooks() {
    for (const auto& [hook, arg] : list) hook(arg);
  }
};

thread_local exit_hooks t_hooks;

}  // namespace

bool at_thread_exit(void (*hook)(void*), void* arg) noexcept {
  try {
    t_hooks.list.emplace_back(hook, arg);
    return true;
  } catch (...) {
    // If the list cannot grow, the hook is not kept and will never run.
    return false;
  }
}

}  // namespace vt::platform
