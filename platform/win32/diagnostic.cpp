/*
 * Writes one prefixed, newline-ended line to the debugger output, swallowing any exception from
 * building it.
 */
#include "platform/diagnostic.h"

#include <windows.h>

#include <string>

namespace vt::platform {

void diagnostic(const char* text) noexcept {
  try {
    const std::string line = std::string("vantoriaa_pkcs11: ") + text + "\n";
    OutputDebugStringA(line.c_str());
  } catch (...) {
  }
}

}  // namespace vt::platform
