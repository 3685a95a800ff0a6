// Two copies of the module in one process, each with its own PC/SC context
// and its own library state, over the same simulated token: two
// applications, as far as the card can tell. Both are initialised with lock
// callbacks that serialise nothing, so only the module's PC/SC transactions
// keep their card sequences apart.
#pragma once

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "tests/api/slots/sim_fixture.h"

namespace vt::test {

// Lock callbacks that let every thread through.
inline CK_RV open_create(CK_VOID_PTR_PTR m) {
  static int token = 0;
  *m = &token;
  return CKR_OK;
}
inline CK_RV open_pass(CK_VOID_PTR) { return CKR_OK; }
inline CK_C_INITIALIZE_ARGS open_lock_args() { return {open_create, open_pass, open_pass, open_pass, 0, nullptr}; }

// A second instance of the module: a copy of the file loaded beside the first.
// It stays loaded for the rest of the program (its fork handlers stay registered).
inline loaded_module& second_module() {
  static loaded_module* second = [] {
    const auto copy = std::filesystem::temp_directory_path() /
                      ("vt_module_copy_" + std::to_string(::getpid()) + ".so");
    std::filesystem::copy_file(VT_SIM_MODULE, copy, std::filesystem::copy_options::overwrite_existing);
    auto* m = new loaded_module(copy.c_str());
    std::filesystem::remove(copy);
    return m;
  }();
  return *second;
}

}  // namespace vt::test
