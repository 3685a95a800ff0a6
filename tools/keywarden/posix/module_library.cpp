#include "tools/keywarden/module_library.h"

#include <dlfcn.h>

namespace vt::keywarden {

std::unique_ptr<module_library> module_library::open(const char* name) {
  // RTLD_LOCAL: the module's C_ names stay out of the global namespace, where
  // they could bind another module's calls.
  void* handle = ::dlopen(name, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<module_library>(new module_library(handle));
}

module_library::~module_library() { ::dlclose(handle_); }

void* module_library::symbol(const char* name) const { return ::dlsym(handle_, name); }

}  // namespace vt::keywarden
