// What KeyWarden keeps between calls: the loaded module and its function
// tables, the tokens of the last search and the sessions opened on them.
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "pkcs11/pkcs11_ext.h"
#include "tools/keywarden/keywarden.h"
#include "tools/keywarden/module_library.h"

namespace vt::keywarden {

class token_manager {
 public:
  token_manager() = default;
  ~token_manager();
  token_manager(const token_manager&) = delete;
  token_manager& operator=(const token_manager&) = delete;

  kw_status init(const char* library);
  kw_status find(kw_token_handle* handles, std::uint32_t* count);
  kw_status connect(std::uint32_t index);
  kw_status format(kw_token_handle handle, const kw_format_params* params);
  kw_status uninit();

 private:
  void close_sessions();
  const CK_SESSION_HANDLE* session_of(CK_SLOT_ID slot) const;

  std::unique_ptr<module_library> library_;
  CK_FUNCTION_LIST* f_ = nullptr;
  M_FUNCTION_LIST* m_ = nullptr;
  bool finalize_ = false;  // we initialised the module, so we finalise it
  std::vector<CK_SLOT_ID> found_;
  std::vector<std::pair<CK_SLOT_ID, CK_SESSION_HANDLE>> sessions_;
};

}  // namespace vt::keywarden
