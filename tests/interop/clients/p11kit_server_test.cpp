// The token used from another process through p11-kit's remoting: `p11-kit
// server` loads the module and exports the token "Clients" on a Unix socket,
// and pkcs11-tool, through p11-kit's client module, lists it and signs with
// its RSA and EC pairs; OpenSSL verifies the signatures.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "tests/interop/clients/client_token.h"
#include "tests/support/child_process.h"

namespace vt::test::interop {
namespace {

TEST_F(ClientsTest, P11KitServerExportsTheTokenToItsClientModule) {
  client_token& t = token();
  const command_result modules = run("pkg-config --variable=p11_module_path p11-kit-1");
  ASSERT_EQ(modules.status, 0) << modules.out;
  const std::string client_module = modules.out.substr(0, modules.out.find('\n')) + "/p11-kit-client.so";
  const fs::path socket = t.work() / "p11-kit.sock";
  fs::remove(socket);
  child_process server(
      {"p11-kit", "server", "--foreground", "--provider", VT_MODULE, "--name", socket.string(), "pkcs11:token=Clients"},
      t.work() / "p11-kit-server.log");
  for (int i = 0; i < 100 && !fs::exists(socket); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  ASSERT_TRUE(fs::exists(socket)) << file_text(t.work() / "p11-kit-server.log");

  const std::string remote =
      "P11_KIT_SERVER_ADDRESS='unix:path=" + socket.string() + "' pkcs11-tool --module '" + client_module + "' ";
  command_result r = t.in_work(remote + "-L");
  EXPECT_TRUE(ran_saying(r, "  token label        : Clients\n  token manufacturer : Talvern\n"));
  EXPECT_EQ(r.out.find("VTSIMB"), std::string::npos) << "only the token the URI names:\n" << r.out;

  // p11-kit's protocol (0.24) carries CKM_ECDSA but not the hash-and-ECDSA
  // mechanisms: the EC key signs the digest.
  ASSERT_EQ(t.in_work("openssl dgst -sha256 -binary -out doc.sha256 doc.txt").status, 0);
  struct row {
    const char* key;
    const char* id;
    const char* mechanism;
    const char* input;
  };
  for (const row& s : {row{"alice", "01", "SHA256-RSA-PKCS", "doc.txt"},
                       row{"carol", "02", "ECDSA --signature-format openssl", "doc.sha256"}}) {
    SCOPED_TRACE(s.key);
    r = t.in_work(remote + "--token-label Clients --login --pin " + USER_PIN + " --sign -m " + s.mechanism + " --id " +
                  s.id + " -i " + s.input + " -o remote.sig");
    ASSERT_EQ(r.status, 0) << r.out;
    r = t.in_work(std::string("openssl dgst -sha256 -verify ") + s.key + ".pub -signature remote.sig doc.txt");
    EXPECT_TRUE(ran_saying(r, "Verified OK"));
  }
}

}  // namespace
}  // namespace vt::test::interop
