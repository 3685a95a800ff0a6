// A PKCS#11 module loaded by file name: the platform's loader behind one
// small interface (posix/ and win32/ sides).
#pragma once

#include <memory>

namespace vt::keywarden {

class module_library {
 public:
  // The loaded library, or null when the loader refuses the file.
  static std::unique_ptr<module_library> open(const char* name);
  ~module_library();
  module_library(const module_library&) = delete;
  module_library& operator=(const module_library&) = delete;

  // The address of an exported function, or null.
  void* symbol(const char* name) const;

 private:
  explicit module_library(void* handle) : handle_(handle) {}
  void* handle_;
};

}  // namespace vt::keywarden
