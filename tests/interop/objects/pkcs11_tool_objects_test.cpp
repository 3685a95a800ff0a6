// pkcs11-tool, as a user runs it, with the shipped module through the real
// pcscd and a bridged token: a private data object, an RSA-2048 key and its
// certificate made with OpenSSL, and the public key of another key by
// itself, are written, listed and read back, are still
// there after pcscd and the bridges restarted, hide their private part
// without a login, and the data object is deleted again. The tokens live in
// a private build directory, so the run starts from blank tokens.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/interop_support.h"

namespace vt::test::interop {
namespace {

const fs::path kWork = fs::path(VT_BUILD_DIR) / "objects-interop";
constexpr char SO_PIN[] = "so-pin-4711";
constexpr char USER_PIN[] = "user-pin-0815";

// Commands run in the private build directory, where the files they make lie.
command_result run_in_work(const std::string& command) { return run(command, kWork); }
command_result tool(const std::string& arguments) { return run_in_work(pkcs11_tool(arguments)); }
command_result user_tool(const std::string& arguments) {
  return tool(std::string("--login --pin ") + USER_PIN + " " + arguments);
}

std::string file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

bool has(const command_result& r, const std::string& text) { return r.out.find(text) != std::string::npos; }

// What -O must show of everything stored.
void expect_everything_listed(const command_result& r) {
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(r, "Data object")) << r.out;
  EXPECT_TRUE(has(r, "label:          'D'")) << r.out;
  EXPECT_TRUE(has(r, "subject:    DN: CN=Interop Test, O=Vantoriaa")) << r.out;
  EXPECT_TRUE(has(r, "Public Key Object; RSA 2048 bits")) << r.out;
  EXPECT_TRUE(has(r, "Private Key Object; RSA")) << r.out;
}

TEST(Pkcs11ToolObjects, StoreListReadKeepAcrossARestartAndDelete) {
  private_pcscd pcscd(kWork);
  command_result r = run_in_work(
      "openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -subj '/CN=Interop Test/O=Vantoriaa' -days 30 "
      "-out cert.pem && openssl rsa -in key.pem -outform DER -out key.der && "
      "openssl x509 -in cert.pem -outform DER -out cert.der && "
      "openssl rsa -in key.pem -noout -modulus > modulus.txt && head -c 777 /dev/urandom > data.bin && "
      "openssl genrsa -out other.pem 2048 && openssl rsa -in other.pem -pubout -outform DER -out other_pub.der && "
      "openssl rsa -in other.pem -noout -modulus > other_modulus.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  r = pcscd.up();
  ASSERT_EQ(r.status, 0) << r.out;
  r = tool(std::string("--init-token --label L --so-pin ") + SO_PIN);
  ASSERT_EQ(r.status, 0) << r.out;
  r = tool(std::string("--login --login-type so --so-pin ") + SO_PIN + " --init-pin --pin " + USER_PIN);
  ASSERT_EQ(r.status, 0) << r.out;

  EXPECT_TRUE(ran_saying(user_tool("--write-object data.bin --type data --label D --private"), "Created Data Object"));
  EXPECT_TRUE(ran_saying(user_tool("--write-object key.der --type privkey --id 01"), "Created private key"));
  EXPECT_TRUE(ran_saying(user_tool("--write-object cert.der --type cert --id 01"), "Created certificate"));
  EXPECT_TRUE(ran_saying(user_tool("--write-object other_pub.der --type pubkey --id 02"), "Created public key"));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "as written" : "after a restart");
    expect_everything_listed(user_tool("-O"));
    // Both keys carry the ID; the public key's modulus is the one OpenSSL made.
    EXPECT_TRUE(ran_saying(user_tool("-O --type pubkey --id 01"), "ID:         01"));
    EXPECT_TRUE(ran_saying(user_tool("-O --type privkey --id 01"), "ID:         01"));
    r = user_tool("--read-object --type pubkey --id 01 -o pub.der");
    EXPECT_EQ(r.status, 0) << r.out;
    r = run_in_work("openssl rsa -pubin -inform DER -in pub.der -noout -modulus");
    EXPECT_EQ(r.out, file(kWork / "modulus.txt"));
    // The public key stored by itself comes back alone.
    r = user_tool("--read-object --type pubkey --id 02 -o other_back.der");
    EXPECT_EQ(r.status, 0) << r.out;
    r = run_in_work("openssl rsa -pubin -inform DER -in other_back.der -noout -modulus");
    EXPECT_EQ(r.out, file(kWork / "other_modulus.txt"));
    r = user_tool("-O --type privkey");
    EXPECT_TRUE(has(r, "ID:         01")) << r.out;
    EXPECT_FALSE(has(r, "ID:         02")) << r.out;
    r = user_tool("--read-object --type data --label D -o out.bin");
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(file(kWork / "out.bin"), file(kWork / "data.bin"));

    if (round == 0) {
      ASSERT_EQ(pcscd.down().status, 0);
      r = pcscd.up();
      ASSERT_EQ(r.status, 0) << r.out;
    }
  }

  // Without a login, only the public objects show.
  r = tool("-O");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_FALSE(has(r, "Data object")) << r.out;
  EXPECT_FALSE(has(r, "Private Key Object")) << r.out;
  EXPECT_TRUE(has(r, "Public Key Object")) << r.out;
  EXPECT_TRUE(has(r, "Certificate Object")) << r.out;

  r = user_tool("--delete-object --type data --label D");
  EXPECT_EQ(r.status, 0) << r.out;
  r = user_tool("-O");
  EXPECT_FALSE(has(r, "Data object")) << r.out;
  EXPECT_TRUE(has(r, "Private Key Object")) << r.out;
}

}  // namespace
}  // namespace vt::test::interop
