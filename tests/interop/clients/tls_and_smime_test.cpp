// The jobs a token is bought for, with the key generated on the token and
// its certificate from the test CA (client_token.h): TLS client
// authentication in TLS 1.3 from the three client stacks people run, NSS
// (Firefox, Thunderbird), GnuTLS and OpenSSL (curl), with the RSA and the EC
// pair, against an OpenSSL server that asks for a certificate from the pair's
// CA; and an S/MIME signature that NSS makes on the token and OpenSSL
// verifies.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "tests/interop/clients/client_token.h"

namespace vt::test::interop {
namespace {

struct tls_client {
  const char* stack;
  std::string command;  // PORT stands for the server's port, LABEL for the key pair's
};

// Each stack authenticates with the RSA pair (an RSA-PSS signature in TLS
// 1.3) and with the EC pair, against a server that speaks TLS 1.3 only.
TEST_F(ClientsTest, TlsClientAuthenticationFromNssGnuTlsAndCurl) {
  client_token& t = token();
  ASSERT_NO_FATAL_FAILURE(make_nss_db(t, "tls-nssdb"));
  // The request the clients that read it from their input send; the
  // server's page then shows the client certificate it received. (tstclnt
  // reads a file to its end, but spins at the end of a pipe.)
  std::ofstream(t.work() / "request.txt") << "GET / HTTP/1.0\r\n\r\n";
  const std::string pin = USER_PIN;
  const std::string key = object_uri("LABEL", "private");
  const std::string cert = object_uri("LABEL", "cert");
  const tls_client clients[] = {
      {"NSS tstclnt, the token certificate by its nickname",
       "tstclnt -d sql:tls-nssdb -n Clients:LABEL -W pin.txt -o -h 127.0.0.1 -p PORT <request.txt"},
      {"GnuTLS gnutls-cli with pkcs11: URLs",
       "GNUTLS_PIN=" + pin + " gnutls-cli --provider '" VT_MODULE "' --x509certfile '" + cert + "' --x509keyfile '" +
           key + "' --insecure 127.0.0.1 -p PORT <request.txt"},
      {"curl through OpenSSL's pkcs11 engine",
       "PKCS11_MODULE_PATH='" VT_MODULE "' curl -sS -k --engine pkcs11 --cert-type ENG --cert '" + cert +
           "' --key-type ENG --key '" + key + ";pin-value=" + pin + "' https://127.0.0.1:PORT/"},
  };
  for (const identity& who : {ALICE, CAROL}) {
    for (const tls_client& client : clients) {
      SCOPED_TRACE(std::string(client.stack) + ", " + who.label);
      tls_server server(t, who);
      ASSERT_FALSE(server.port().empty());
      std::string command = client.command;
      command.replace(command.find("PORT"), 4, server.port());
      for (auto at = command.find("LABEL"); at != std::string::npos; at = command.find("LABEL")) {
        command.replace(at, 5, who.label);
      }
      const command_result r = t.in_work("timeout 30 sh -c \"" + command + "\"");
      EXPECT_TRUE(server.verified(who)) << "client:\n" << r.out;
      // And answered on the authenticated connection with the certificate it saw.
      EXPECT_NE(r.out.find("Protocol  : TLSv1.3\n"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find("Client certificate"), std::string::npos) << r.out;
      EXPECT_NE(r.out.find(std::string("Subject: ") + who.page_subject + "\n"), std::string::npos) << r.out;
    }
  }
}

TEST_F(ClientsTest, SmimeSignatureFromNssCmsutilVerifiesWithOpenSsl) {
  client_token& t = token();
  ASSERT_NO_FATAL_FAILURE(make_nss_db(t, "cms-nssdb"));
  command_result r = t.in_work("cmsutil -S -d sql:cms-nssdb -N Clients:alice -f pin.txt -i doc.txt -o doc.p7m");
  ASSERT_EQ(r.status, 0) << r.out;
  r = t.in_work(
      "openssl cms -verify -inform DER -in doc.p7m -CAfile ca.pem -purpose smimesign -signer signer.pem"
      " -out verified.txt");
  EXPECT_TRUE(ran_saying(r, "Verification successful"));
  // The content comes back whole, signed by the token's certificate.
  EXPECT_EQ(file_text(t.work() / "verified.txt"), file_text(t.work() / "doc.txt"));
  EXPECT_TRUE(ran_saying(t.in_work("openssl x509 -in signer.pem -outform DER | cmp - alice.der"), ""));
}

}  // namespace
}  // namespace vt::test::interop
