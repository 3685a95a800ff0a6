// vt_card_check as a user runs it, through the real pcscd: on a token where
// pkcs11-tool stored a private data object, an RSA key and its certificate
// with the shipped module, without the PIN (the private value is skipped and
// said so) and with the PIN typed on standard input; then over every reader,
// where the blank second token is reported and makes the exit status 1.
#include <gtest/gtest.h>

#include <string>

#include "tests/support/interop_support.h"

namespace vt::test::interop {
namespace {

const fs::path kWork = fs::path(VT_BUILD_DIR) / "checker-interop";
constexpr char SO_PIN[] = "so-pin-4711";
constexpr char USER_PIN[] = "user-pin-0815";
constexpr char READER[] = "KorvexCryptoFIPS Token A 00 00";

command_result run_in_work(const std::string& command) { return run(command, kWork); }
command_result tool(const std::string& arguments) { return run_in_work(pkcs11_tool(arguments)); }
std::string checker(const std::string& arguments) {
  return "'" VT_BUILD_DIR "/bin/vt_card_check' " + arguments;
}

bool has(const command_result& r, const std::string& text) { return r.out.find(text) != std::string::npos; }

TEST(CardCheck, ReportsAModuleMadeLayoutThroughPcscd) {
  private_pcscd pcscd(kWork);
  command_result r = run_in_work(
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -subj '/CN=Check' -days 30 -out cert.pem && "
      "openssl rsa -in key.pem -outform DER -out key.der && openssl x509 -in cert.pem -outform DER -out cert.der && "
      "head -c 100 /dev/urandom > data.bin");
  ASSERT_EQ(r.status, 0) << r.out;
  r = pcscd.up();
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_EQ((r = tool(std::string("--init-token --label L --so-pin ") + SO_PIN)).status, 0) << r.out;
  r = tool(std::string("--login --login-type so --so-pin ") + SO_PIN + " --init-pin --pin " + USER_PIN);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string user = std::string("--login --pin ") + USER_PIN + " ";
  EXPECT_TRUE(
      ran_saying(tool(user + "--write-object data.bin --type data --label D --private"), "Created Data Object"));
  EXPECT_TRUE(ran_saying(tool(user + "--write-object key.der --type privkey --id 01"), "Created private key"));
  EXPECT_TRUE(ran_saying(tool(user + "--write-object cert.der --type cert --id 01"), "Created certificate"));

  const std::string one_token = std::string("--reader '") + READER + "'";
  r = run_in_work(checker(one_token));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r, "The layout is consistent: 0 problems")) << r.out;
  EXPECT_TRUE(has(r, "key pair of 2048 bits: both key files hold it")) << r.out;
  EXPECT_TRUE(has(r, " certificate is in \"k")) << r.out;
  EXPECT_TRUE(has(r, "the values of 1 private data object(s) were not read: no user PIN was given")) << r.out;

  r = run_in_work(std::string("echo '") + USER_PIN + "' | " + checker("--pin " + one_token));
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r, "the user PIN was accepted")) << r.out;
  EXPECT_TRUE(has(r, "private, value of 100 bytes")) << r.out;
  EXPECT_FALSE(has(r, "\n  skipped ")) << r.out;
  EXPECT_FALSE(has(r, USER_PIN)) << r.out;

  // Every token reader: token B is blank, the second slot of each has no card.
  r = run_in_work(checker(""));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_TRUE(has(r, "Token in reader \"KorvexCryptoFIPS Token B 00 00\":\n  PROBLEM the token has no \"root\""))
      << r.out;
  EXPECT_TRUE(has(r, "no card can be reached in this reader")) << r.out;

  r = run_in_work(checker("--pin=" + std::string(USER_PIN)));
  EXPECT_EQ(r.status, 2) << r.out;
}

}  // namespace
}  // namespace vt::test::interop
