// The module loaded with dlopen (LoadLibrary on Windows), as an application
// loads it, with its two function tables and any other export looked up by name.
#pragma once

#include <gtest/gtest.h>

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

#include "pkcs11/pkcs11_ext.h"

namespace vt::test {

class loaded_module {
 public:
  explicit loaded_module(const char* path) : handle_(open(path)), path_(path) {
    EXPECT_NE(handle_, nullptr) << last_error();
    if (!handle_) return;
    auto get_list = symbol<CK_C_GetFunctionList>("C_GetFunctionList");
    auto get_ext = symbol<CK_M_GetExtFunctionList>("M_GetExtFunctionList");
    EXPECT_EQ(get_list(&f), CKR_OK);
    EXPECT_EQ(get_ext(&m), CKR_OK);
  }
  ~loaded_module() {
    if (!handle_) return;
    f->C_Finalize(nullptr);  // leave no lock object behind for the next load
#if defined(_WIN32)
    FreeLibrary(handle_);
#else
    dlclose(handle_);
#endif
  }
  loaded_module(const loaded_module&) = delete;
  loaded_module& operator=(const loaded_module&) = delete;

  template <class T>
  T symbol(const char* name) const {
#if defined(_WIN32)
    return reinterpret_cast<T>(reinterpret_cast<void*>(GetProcAddress(handle_, name)));
#else
    return reinterpret_cast<T>(dlsym(handle_, name));
#endif
  }

  // The file the module was loaded from: on Windows the full path of the
  // file the search found for a bare name.
  std::string path() const {
#if defined(_WIN32)
    char name[MAX_PATH];
    const DWORD n = handle_ ? GetModuleFileNameA(handle_, name, MAX_PATH) : 0;
    if (n > 0 && n < MAX_PATH) return std::string(name, n);
#endif
    return path_;
  }

  CK_FUNCTION_LIST* f = nullptr;
  M_FUNCTION_LIST* m = nullptr;

 private:
#if defined(_WIN32)
  using handle = HMODULE;
  static handle open(const char* path) { return LoadLibraryA(path); }
  static std::string last_error() { return "LoadLibrary error " + std::to_string(GetLastError()); }
#else
  using handle = void*;
  static handle open(const char* path) { return dlopen(path, RTLD_NOW | RTLD_LOCAL); }
  static std::string last_error() { return dlerror(); }
#endif
  handle handle_;
  std::string path_;
};

}  // namespace vt::test
