// Java with the token through its SunPKCS11 provider (client_token.h): a
// small program compiled at test time signs with the RSA pair (PKCS#1 v1.5
// and RSASSA-PSS) and the EC pair, and OpenSSL verifies each signature with
// the public key of the pair's certificate; jarsigner signs a jar with the
// RSA pair, and `jarsigner -verify` (Java's own providers) accepts it.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/interop/clients/client_token.h"

namespace vt::test::interop {
namespace {

// The provider's configuration: the module, and the first slot with a
// token, which is the token "Clients".
void write_java_config(const client_token& t) {
  std::ofstream(t.work() / "java.cfg") << "name = vantoriaa\nlibrary = " VT_MODULE "\nslotListIndex = 0\n";
}

TEST_F(ClientsTest, JavaSignsWithRsaPssAndEcdsaThroughSunPkcs11) {
  client_token& t = token();
  write_java_config(t);
  fs::create_directories(t.work() / "java-sigs");
  command_result r = t.in_work("timeout 120 java " VT_SOURCE_DIR
                               "/tests/interop/clients/TokenSigner.java java.cfg pin.txt doc.txt java-sigs"
                               " alice:SHA256withRSA alice:RSASSA-PSS carol:SHA256withECDSA");
  ASSERT_EQ(r.status, 0) << r.out;

  struct row {
    const char* signature;
    const char* key;
    const char* options;
  };
  for (const row& s : {row{"alice-SHA256withRSA", "alice", ""},
                       row{"alice-RSASSA-PSS", "alice", "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:32"},
                       row{"carol-SHA256withECDSA", "carol", ""}}) {
    SCOPED_TRACE(s.signature);
    r = t.in_work(std::string("openssl dgst -sha256 ") + s.options + " -verify " + s.key +
                  ".pub -signature java-sigs/" + s.signature + ".sig doc.txt");
    EXPECT_TRUE(ran_saying(r, "Verified OK"));
  }
}

TEST_F(ClientsTest, JarsignerSignsAJarThatJarsignerVerifies) {
  client_token& t = token();
  write_java_config(t);
  command_result r = t.in_work(
      "rm -f doc.jar signed.jar && jar cf doc.jar doc.txt && timeout 120 jarsigner -keystore NONE -storetype PKCS11"
      " -providerClass sun.security.pkcs11.SunPKCS11 -providerArg java.cfg -storepass:file pin.txt"
      " -signedjar signed.jar doc.jar alice");
  ASSERT_EQ(r.status, 0) << r.out;
  r = t.in_work("jarsigner -verify -verbose -certs signed.jar");
  EXPECT_TRUE(ran_saying(r, "jar verified."));
  EXPECT_NE(r.out.find("CN=Alice Token"), std::string::npos) << "signed by the token's certificate:\n" << r.out;
}

}  // namespace
}  // namespace vt::test::interop
