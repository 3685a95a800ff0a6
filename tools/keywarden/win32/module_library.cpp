/*
 * The Windows side of module_library: LoadLibraryA loads the module by name as the system's search
 * order resolves it, GetProcAddress finds its exports, and FreeLibrary unloads it when the object
 * goes.
 */
#include "tools/keywarden/module_library.h"

#include <windows.h>

namespace vt::keywarden {

std::unique_ptr<module_library> module_library::open(const char* name) {
  HMODULE handle = ::LoadLibraryA(name);
  if (handle == nullptr) return nullptr;
  return std::unique_ptr<module_library>(new module_library(handle));
}

module_library::~module_library() { ::FreeLibrary(static_cast<HMODULE>(handle_)); }

void* module_library::symbol(const char* name) const {
  return reinterpret_cast<void*>(::GetProcAddress(static_cast<HMODULE>(handle_), name));
}

}  // namespace vt::keywarden
