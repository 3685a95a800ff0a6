// The module loaded with dlopen, as an application loads it, with its two
// function tables and any other export looked up by name.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include "pkcs11/pkcs11_ext.h"

namespace vt::test {

class loaded_module {
 public:
  explicit loaded_module(const char* path) : handle_(dlopen(path, RTLD_NOW | RTLD_LOCAL)) {
    EXPECT_NE(handle_, nullptr) << dlerror();
    if (!handle_) return;
    auto get_list = symbol<CK_C_GetFunctionList>("C_GetFunctionList");
    auto get_ext = symbol<CK_M_GetExtFunctionList>("M_GetExtFunctionList");
    EXPECT_EQ(get_list(&f), CKR_OK);
    EXPECT_EQ(get_ext(&m), CKR_OK);
  }
  ~loaded_module() {
    if (!handle_) return;
    f->C_Finalize(nullptr);  // leave no lock object behind for the next load
    dlclose(handle_);
  }
  loaded_module(const loaded_module&) = delete;
  loaded_module& operator=(const loaded_module&) = delete;

  template <class T>
  T symbol(const char* name) const {
    return reinterpret_cast<T>(dlsym(handle_, name));
  }

  CK_FUNCTION_LIST* f = nullptr;
  M_FUNCTION_LIST* m = nullptr;

 private:
  void* handle_;
};

}  // namespace vt::test
