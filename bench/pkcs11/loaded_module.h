#pragma once
// A PKCS#11 module loaded as an application loads it (dlopen and
// C_GetFunctionList), initialised with CKF_OS_LOCKING_OK and no mutex
// callbacks, so that each module uses its own default locking.

#include <dlfcn.h>

#include <algorithm>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <p11-kit/pkcs11.h>

namespace vt::bench {

class loaded_module {
 public:
  loaded_module(std::string name, const std::string& path) : name_(std::move(name)) {
    handle_ = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!handle_) fail("dlopen " + path + ": " + dlerror());
    auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle_, "C_GetFunctionList"));
    if (!get || get(&f_) != CKR_OK) fail("C_GetFunctionList");
    initialize();
  }
  ~loaded_module() { f_->C_Finalize(nullptr); }  // left loaded: modules may keep threads or atexit handlers
  loaded_module(const loaded_module&) = delete;
  loaded_module& operator=(const loaded_module&) = delete;

  void initialize() {
    CK_C_INITIALIZE_ARGS args{};
    args.flags = CKF_OS_LOCKING_OK;
    check(f_->C_Initialize(&args), "C_Initialize");
  }
  void finalize() { check(f_->C_Finalize(nullptr), "C_Finalize"); }

  CK_FUNCTION_LIST& f() { return *f_; }
  const std::string& name() const { return name_; }
  void* symbol(const char* name) const { return dlsym(handle_, name); }

  std::vector<CK_SLOT_ID> slots(bool with_token) {
    CK_ULONG n = 0;
    check(f_->C_GetSlotList(with_token ? CK_TRUE : CK_FALSE, nullptr, &n), "C_GetSlotList");
    std::vector<CK_SLOT_ID> ids(n);
    check(f_->C_GetSlotList(with_token ? CK_TRUE : CK_FALSE, ids.data(), &n), "C_GetSlotList");
    ids.resize(n);
    return ids;
  }

  CK_SESSION_HANDLE open_session(CK_SLOT_ID slot) {
    CK_SESSION_HANDLE h = 0;
    check(f_->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), "C_OpenSession");
    return h;
  }

  void login(CK_SESSION_HANDLE h, CK_USER_TYPE who, const std::string& pin) {
    CK_RV rv = f_->C_Login(h, who, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(pin.data())),
                           static_cast<CK_ULONG>(pin.size()));
    if (rv != CKR_USER_ALREADY_LOGGED_IN) check(rv, "C_Login");
  }

  // Makes the token in `slot` initialised with the two PINs, nobody logged
  // in, no session left; returns its slot (SoftHSM2 moves an initialised
  // token to a slot of its own: `moves` says so).
  CK_SLOT_ID initialise_token(CK_SLOT_ID slot, const std::string& so_pin, const std::string& user_pin,
                              bool moves = false) {
    CK_UTF8CHAR label[32];
    std::fill(std::begin(label), std::end(label), ' ');
    std::copy_n("bench", 5, label);
    check(f_->C_InitToken(slot, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(so_pin.data())),
                          static_cast<CK_ULONG>(so_pin.size()), label),
          "C_InitToken");
    const CK_SLOT_ID ready = moves ? slots(true).at(0) : slot;
    const CK_SESSION_HANDLE h = open_session(ready);
    login(h, CKU_SO, so_pin);
    check(f_->C_InitPIN(h, reinterpret_cast<CK_UTF8CHAR*>(const_cast<char*>(user_pin.data())),
                        static_cast<CK_ULONG>(user_pin.size())),
          "C_InitPIN");
    check(f_->C_CloseSession(h), "C_CloseSession");
    return ready;
  }

  void check(CK_RV rv, const std::string& what) const {
    if (rv != CKR_OK) fail(what + " returned 0x" + hex(rv));
  }
  [[noreturn]] void fail(const std::string& what) const {
    std::fprintf(stderr, "%s: %s\n", name_.c_str(), what.c_str());
    std::exit(2);
  }
  static std::string hex(CK_RV rv) {
    char b[20];
    std::snprintf(b, sizeof b, "%lx", static_cast<unsigned long>(rv));
    return b;
  }

 private:
  std::string name_;
  void* handle_ = nullptr;
  CK_FUNCTION_LIST_PTR f_ = nullptr;
};

}  // namespace vt::bench
