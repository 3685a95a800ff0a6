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
// Windows keeps a loaded file: there a copy goes when the next program makes one.
inline loaded_module& second_module() {
  static loaded_module* second = [] {
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path();
#ifdef _WIN32
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(dir, ignored))
      if (entry.path().filename().string().starts_with("vt_module_copy_")) fs::remove(entry.path(), ignored);
#endif
    const fs::path first = module_environment::module->path();
    const fs::path copy = dir / ("vt_module_copy_" + std::to_string(::getpid()) + first.extension().string());
    fs::copy_file(first, copy, fs::copy_options::overwrite_existing);
    auto* m = new loaded_module(copy.string().c_str());
    std::error_code kept;
    fs::remove(copy, kept);
    return m;
  }();
  return *second;
}

}  // namespace vt::test
