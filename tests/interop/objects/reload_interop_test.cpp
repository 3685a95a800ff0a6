// The reload property once through the real pcscd and a bridged token, with
// the shipped module: every attribute of every token object made in one copy
// of the module reads the same in a fresh copy loaded after it.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>

#include <unistd.h>

#include "tests/api/core/loaded_module.h"
#include "tests/support/interop_support.h"
#include "tests/support/reload_property.h"

namespace vt::test::interop {
namespace {

const fs::path kWork = fs::path(VT_BUILD_DIR) / "reload-interop";
constexpr char USER_PIN[] = "87654321";

// A session with the user logged in on the first token of a module copy.
CK_SESSION_HANDLE user_session(CK_FUNCTION_LIST* f) {
  EXPECT_EQ(f->C_Initialize(nullptr), CKR_OK);
  CK_SLOT_ID slots[4];
  CK_ULONG n = 4;
  EXPECT_EQ(f->C_GetSlotList(CK_TRUE, slots, &n), CKR_OK);
  EXPECT_GE(n, 1U);
  CK_SESSION_HANDLE h = 0;
  EXPECT_EQ(f->C_OpenSession(slots[0], CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), CKR_OK);
  EXPECT_EQ(f->C_Login(h, CKU_USER, reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(USER_PIN)), 8), CKR_OK);
  return h;
}

TEST(ReloadInterop, EveryAttributeOfEveryTokenObjectReadsTheSameInAFreshModule) {
  private_pcscd pcscd(kWork);
  const command_result up = pcscd.up();
  ASSERT_EQ(up.status, 0) << up.out;
  for (const char* step : {"--slot-index 0 --init-token --label L --so-pin 12345678",
                           "--slot-index 0 --login --login-type so --so-pin 12345678 --init-pin --pin 87654321"}) {
    const command_result r = run(pkcs11_tool(step));
    ASSERT_EQ(r.status, 0) << step << "\n" << r.out;
  }

  std::vector<reload::made> spread;
  std::map<std::string, reload::readings> made;
  {
    loaded_module first(VT_MODULE);
    ASSERT_NE(first.f, nullptr);
    const CK_SESSION_HANDLE h = user_session(first.f);
    spread = reload::make_spread(first.f, h);
    made = reload::read_spread(first.f, h, spread);
  }

  // A copy of the file: a library state of its own, as a new process has.
  const fs::path copy = kWork / ("module_copy_" + std::to_string(::getpid()) + ".so");
  fs::copy_file(VT_MODULE, copy, fs::copy_options::overwrite_existing);
  loaded_module fresh(copy.c_str());
  ASSERT_NE(fresh.f, nullptr);
  reload::expect_same(made, reload::read_spread(fresh.f, user_session(fresh.f), spread));
}

}  // namespace
}  // namespace vt::test::interop
