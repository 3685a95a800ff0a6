// KeyWarden's five functions as token_init imports them at load time.
#pragma once

#include "tools/keywarden/keywarden.h"
#include "tools/token_init/initializer.h"

namespace vt::token_init {

// Forwards each keywarden_calls method unchanged to the KeyWarden export of the same name, so
// token_initializer drives the real library in the program while a test can supply another
// keywarden_calls.
class imported_keywarden final : public keywarden_calls {
 public:
  kw_status init_pkcs11(const char* library) override { return ::init_pkcs11(library); }
  kw_status token_find(kw_token_handle* handles, std::uint32_t* count) override { return ::token_find(handles, count); }
  kw_status token_connect(std::uint32_t index) override { return ::token_connect(index); }
  kw_status token_format(kw_token_handle handle, const kw_format_params* params) override {
    return ::token_format(handle, params);
  }
  kw_status uninit_pkcs11() override { return ::uninit_pkcs11(); }
};

}  // namespace vt::token_init
