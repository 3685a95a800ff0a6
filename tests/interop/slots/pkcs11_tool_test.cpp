// pkcs11-tool, as a user runs it, with the shipped module through the real
// pcscd and a bridged token: format a blank token, give it a user PIN, use
// it, change the PIN, and find label and PINs again after pcscd and the
// bridges restarted. The tokens live in a private build directory, so the
// run starts from blank tokens and leaves the shared ones alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/support/interop_support.h"

namespace vt::test::interop {
namespace {

const fs::path kWork = fs::path(VT_BUILD_DIR) / "slots-interop";
constexpr char SO_PIN[] = "so-pin-4711";
constexpr char USER_PIN[] = "user-pin-0815";
constexpr char NEW_USER_PIN[] = "user-pin-4242";

command_result tool(const std::string& arguments) { return run(pkcs11_tool(arguments)); }

TEST(Pkcs11Tool, FormatInitPinUseChangeAndKeepAcrossARestart) {
  private_pcscd pcscd(kWork);
  command_result r = pcscd.up();
  ASSERT_EQ(r.status, 0) << r.out;

  r = tool(std::string("--init-token --label L --so-pin ") + SO_PIN);
  EXPECT_TRUE(ran_saying(r, "Token successfully initialized"));
  r = tool(std::string("--login --login-type so --so-pin ") + SO_PIN + " --init-pin --pin " + USER_PIN);
  EXPECT_TRUE(ran_saying(r, "User PIN successfully initialized"));

  r = tool("-L");
  EXPECT_TRUE(ran_saying(r, "token label        : L\n"));
  EXPECT_NE(r.out.find("token initialized, PIN initialized"), std::string::npos) << r.out;

  r = run(pkcs11_tool(std::string("--login --pin ") + USER_PIN + " --generate-random 64 2>/dev/null | wc -c"));
  EXPECT_EQ(r.out, "64\n");
  r = tool(std::string("--change-pin --pin ") + USER_PIN + " --new-pin " + NEW_USER_PIN);
  EXPECT_TRUE(ran_saying(r, "PIN successfully changed"));
  r = tool(std::string("--login --pin ") + USER_PIN + " --generate-random 8");
  EXPECT_NE(r.status, 0);
  EXPECT_NE(r.out.find("CKR_PIN_INCORRECT"), std::string::npos) << r.out;

  r = pcscd.down();
  ASSERT_EQ(r.status, 0) << r.out;
  r = pcscd.up();
  ASSERT_EQ(r.status, 0) << r.out;
  r = tool("-L");
  EXPECT_TRUE(ran_saying(r, "token label        : L\n"));
  r = run(pkcs11_tool(std::string("--login --pin ") + NEW_USER_PIN + " --generate-random 8 2>/dev/null | wc -c"));
  EXPECT_EQ(r.out, "8\n");
  // The SO PIN too: the SO sets the user PIN it already has.
  r = tool(std::string("--login --login-type so --so-pin ") + SO_PIN + " --init-pin --pin " + NEW_USER_PIN);
  EXPECT_TRUE(ran_saying(r, "User PIN successfully initialized"));
}

}  // namespace
}  // namespace vt::test::interop
