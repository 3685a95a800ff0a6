// The clients people use, each against a user's token (client_token.h)
// through the real pcscd, each outcome checked: pkcs11-tool's thread and fork
// tests, GnuTLS (p11tool, certtool), p11-kit (a module file and its proxy
// module), NSS (modutil, certutil), OpenSSL's pkcs11 engine, PyKCS11 and
// OpenVPN's pkcs11-helper. The signing rows of pkcs11-tool, OpenSSL's
// `req -x509`, p11tool --test-sign and ssh-keygen -D are in
// tests/interop/cardkeys.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <string>

#include "tests/interop/clients/client_token.h"

namespace vt::test::interop {
namespace {

const auto* const environment = ::testing::AddGlobalTestEnvironment(new client_environment);

// Checks a PKCS#11 URI or listing for zero bytes that slipped into text
// fields: they show as "%00" in URIs.
::testing::AssertionResult no_zero_bytes(const command_result& r) {
  if (r.out.find("%00") != std::string::npos || r.out.find('\0') != std::string::npos) {
    return ::testing::AssertionFailure() << "zero bytes in:\n" << r.out;
  }
  return ::testing::AssertionSuccess();
}

TEST_F(ClientsTest, Pkcs11ToolListsTheSlotsAndRunsFromThreadsAndAForkedChild) {
  client_token& t = token();
  // The four slots, their tokens' fields as stored, without the padding.
  command_result r = t.in_work(pkcs11_tool("-L"));
  EXPECT_TRUE(ran_saying(r, "Available slots:\nSlot 0 (0x0): Virtual Slot 0\n  token label        : Clients\n"
                            "  token manufacturer : Talvern\n  token model        : E\n"));
  EXPECT_TRUE(ran_saying(r, "  serial num         : VTSIMA0000000001\n"));
  EXPECT_TRUE(ran_saying(r, "Slot 3 (0x3): Virtual Slot 3\n  (empty)\n"));


  // Three threads initialise (one asking for OS locking), list slots and
  // read token information while the main thread runs the self-test.
  r = t.user_tool(
      "--test-threads IN:GI:SL:T0:T1:GI:SL:T0 --test-threads IL:SL:T0:T1:GI --test-threads IN:SL:T1:T0:GI --test");
  EXPECT_TRUE(ran_saying(r, "test_threads all threads have ended with CKR_OK"));
  EXPECT_NE(r.out.find("No errors"), std::string::npos) << r.out;

  // A child forked after the parent loaded the module initialises it afresh,
  // logs in and lists the key and its certificate.
  r = t.user_tool("--test-fork -O");
  EXPECT_TRUE(ran_saying(r, "Calling C_Initialize in forked child process"));
  EXPECT_NE(r.out.find("Private Key Object; RSA"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("subject:    DN: CN=Alice Token/emailAddress=alice@example.test"), std::string::npos) << r.out;
}

TEST_F(ClientsTest, GnuTlsListsExportsAndCertifiesWithTheTokenKey) {
  client_token& t = token();
  const std::string p11tool = "p11tool --provider '" VT_MODULE "' ";

  // Blank-padded fields: clean URIs, and the trailing blanks trimmed.
  command_result r = t.in_work(p11tool + "--list-tokens");
  EXPECT_TRUE(ran_saying(r, "URL: pkcs11:model=E;manufacturer=Talvern;serial=VTSIMA0000000001;token=Clients\n"));
  EXPECT_TRUE(ran_saying(r, "URL: pkcs11:model=E;manufacturer=Talvern;serial=VTSIMB0000000002;token=\n"));
  EXPECT_TRUE(no_zero_bytes(r));

  r = t.in_work(std::string("GNUTLS_PIN=") + USER_PIN + " " + p11tool + "--login --list-all 'pkcs11:token=Clients'");
  for (const char* type : {"public", "private", "cert"}) {
    EXPECT_TRUE(ran_saying(r, std::string("URL: pkcs11:model=E;manufacturer=Talvern;serial=VTSIMA0000000001;"
                                          "token=Clients;id=%01;object=alice;type=") +
                                  type + "\n"));
  }
  EXPECT_TRUE(no_zero_bytes(r));

  // The certificate comes back byte for byte.
  r = t.in_work(p11tool + "--export '" + CERT_URI + "' --outder --outfile exported.der");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(file_text(t.work() / "exported.der"), file_text(t.work() / "alice.der"));

  // certtool signs a self-signed certificate with the token's key.
  std::ofstream(t.work() / "certtool.tmpl") << "cn = \"GnuTLS on the token\"\nexpiration_days = 2\nsigning_key\n";
  r = t.in_work(std::string("GNUTLS_PIN=") + USER_PIN + " certtool --provider '" VT_MODULE
                "' --generate-self-signed --load-privkey '" + KEY_URI + "' --load-pubkey '" + PUBKEY_URI +
                "' --template certtool.tmpl --outfile self.pem");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ran_saying(t.in_work("openssl verify -CAfile self.pem self.pem"), "self.pem: OK"));
  r = t.in_work("openssl x509 -in self.pem -noout -pubkey | cmp - alice.pub");
  EXPECT_EQ(r.status, 0) << "the certificate carries the token's key: " << r.out;
}

TEST_F(ClientsTest, P11KitListsTheModuleFromAModuleFileAndItsProxySigns) {
  client_token& t = token();
  // p11-kit reads module files of a user's own only for users other than
  // root: a root run asks as "nobody", with a home and a copy of the module
  // in a scratch directory it can read. Only the user's configuration
  // counts, so the machine's other modules stay out of the way.
  char scratch[] = "/tmp/vt-p11kit-XXXXXX";
  ASSERT_NE(::mkdtemp(scratch), nullptr);
  const fs::path home(scratch);
  fs::create_directories(home / ".config/pkcs11/modules");
  fs::copy_file(VT_MODULE, home / "libvantoriaa_pkcs11.so");
  std::ofstream(home / ".config/pkcs11/pkcs11.conf") << "user-config: only\n";
  std::ofstream(home / ".config/pkcs11/modules/vantoriaa.module")
      << "module: " << (home / "libvantoriaa_pkcs11.so").string() << "\ncritical: no\n";
  ASSERT_EQ(run("chmod -R a+rX '" + home.string() + "' && cp doc.txt '" + home.string() + "/' && chmod a+rwx '" +
                home.string() + "'",
                t.work())
                .status,
            0);
  const std::string as_user =
      (::geteuid() == 0 ? "setpriv --reuid=65534 --regid=65534 --clear-groups " : "") + std::string("env HOME='") +
      home.string() + "' ";

  command_result r = run(as_user + "p11-kit list-modules");
  EXPECT_TRUE(ran_saying(r, "vantoriaa: " + (home / "libvantoriaa_pkcs11.so").string() + "\n"
                            "    library-description: Talvern PKCS11# Library\n"
                            "    library-manufacturer: Talvern Technology\n"
                            "    library-version: 2.0\n"
                            "    token: Clients\n"
                            "        manufacturer: Talvern\n"
                            "        model: E\n"
                            "        serial-number: VTSIMA0000000001\n"));

  // Through p11-kit's proxy module the token signs; OpenSSL verifies.
  const command_result proxy = run("pkg-config --variable=proxy_module p11-kit-1");
  ASSERT_EQ(proxy.status, 0) << proxy.out;
  const std::string proxy_module = proxy.out.substr(0, proxy.out.find('\n'));
  r = run(as_user + "pkcs11-tool --module '" + proxy_module + "' --token-label Clients --login --pin " + USER_PIN +
              " --sign -m SHA256-RSA-PKCS --label alice -i doc.txt -o doc.sig",
          home);
  ASSERT_EQ(r.status, 0) << r.out;
  r = t.in_work("openssl dgst -sha256 -verify alice.pub -signature '" + (home / "doc.sig").string() + "' doc.txt");
  EXPECT_TRUE(ran_saying(r, "Verified OK"));
  fs::remove_all(home);
}

TEST_F(ClientsTest, NssListsTheTokenItsCertificateAndAfterALoginItsKey) {
  client_token& t = token();
  ASSERT_NO_FATAL_FAILURE(make_nss_db(t, "nssdb"));

  // The module, its four slots, clean URIs and no error for the empty ones.
  command_result r = t.in_work("modutil -dbdir sql:nssdb -list");
  EXPECT_TRUE(ran_saying(r, "uri: pkcs11:library-manufacturer=Talvern%20Technology;"
                            "library-description=Talvern%20PKCS11%23%20Library;library-version=2.0"));
  EXPECT_TRUE(ran_saying(r, "slots: 4 slots attached"));
  EXPECT_TRUE(ran_saying(r, "token: Clients\n\t  uri: pkcs11:token=Clients;manufacturer=Talvern;"
                            "serial=VTSIMA0000000001;model=E\n"));
  EXPECT_TRUE(no_zero_bytes(r));
  EXPECT_EQ(r.out.find("rror"), std::string::npos) << r.out;

  r = t.in_work("certutil -L -d sql:nssdb -h all");
  EXPECT_TRUE(ran_saying(r, "Clients:alice"));
  EXPECT_TRUE(ran_saying(t.in_work("certutil -L -d sql:nssdb -h Clients -n Clients:alice -f pin.txt </dev/null"),
                         "Subject: \"E=alice@example.test,CN=Alice Token\""));
  // The private key needs the user's login.
  r = t.in_work("certutil -K -d sql:nssdb -h Clients -f pin.txt </dev/null");
  EXPECT_TRUE(ran_saying(r, "rsa      01                                         alice"));
}

TEST_F(ClientsTest, OpenSslEngineReadsThePublicKeyAndSigns) {
  client_token& t = token();
  const std::string openssl = "PKCS11_MODULE_PATH='" VT_MODULE "' openssl ";
  command_result r = t.in_work(openssl + "pkey -engine pkcs11 -inform engine -pubin -in '" + PUBKEY_URI +
                               "' -pubout -out engine.pub");
  ASSERT_EQ(r.status, 0) << r.out;
  r = t.in_work("openssl x509 -in alice.pem -noout -pubkey | cmp - engine.pub");
  EXPECT_EQ(r.status, 0) << "the public key of the certificate: " << r.out;

  r = t.in_work(openssl + "dgst -sha256 -engine pkcs11 -keyform engine -sign '" + KEY_URI + ";pin-value=" +
                USER_PIN + "' -out doc.sig doc.txt");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ran_saying(t.in_work("openssl dgst -sha256 -verify engine.pub -signature doc.sig doc.txt"),
                         "Verified OK"));

  // A key that is not there is an ordinary failure. At exit the engine
  // closes its sessions after the module's own state is gone: that must not
  // crash (a shell reports a crash as 128 + the signal).
  r = t.in_work(openssl + "req -x509 -new -engine pkcs11 -keyform engine -key 'pkcs11:token=Clients;object=nobody;"
                "type=private;pin-value=" + USER_PIN + "' -subj /CN=nobody -out nobody.pem");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("object not found"), std::string::npos) << r.out;
}

// PyKCS11 hands the text fields over as they come: the exact bytes.
TEST_F(ClientsTest, PyKcs11SeesBlankPaddedFieldsAndSigns) {
  client_token& t = token();
  std::ofstream(t.work() / "client.py")
      << "import PyKCS11, sys\n"
         "lib = PyKCS11.PyKCS11Lib(); lib.load('" VT_MODULE "')\n"
         "info = lib.getInfo()\n"
         "print('library', repr(info.manufacturerID), repr(info.libraryDescription))\n"
         "print('slot', repr(lib.getSlotInfo(0).slotDescription), repr(lib.getSlotInfo(0).manufacturerID))\n"
         "token = lib.getTokenInfo(0)\n"
         "print('token', repr(token.label), repr(token.manufacturerID), repr(token.model), "
         "repr(token.serialNumber))\n"
         "s = lib.openSession(0)\n"
         "s.login('" << USER_PIN << "')\n"
         "key = s.findObjects([(PyKCS11.CKA_CLASS, PyKCS11.CKO_PRIVATE_KEY), (PyKCS11.CKA_LABEL, 'alice')])[0]\n"
         "data = open('doc.txt', 'rb').read()\n"
         "open('doc.sig', 'wb').write(bytes(s.sign(key, data, PyKCS11.Mechanism(PyKCS11.CKM_SHA256_RSA_PKCS))))\n"
         "s.logout()\n";
  command_result r = t.in_work("/usr/bin/python3 client.py");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(ran_saying(r, "library 'Talvern Technology              ' 'Talvern PKCS11# Library         '\n"));
  EXPECT_TRUE(ran_saying(r, "slot '" + std::string("Virtual Slot 0") + std::string(50, ' ') + "' '" +
                                std::string("Talvern") + std::string(25, ' ') + "'\n"));
  EXPECT_TRUE(ran_saying(r, "token 'Clients                         ' 'Talvern                         ' "
                            "'E               ' 'VTSIMA0000000001'\n"));
  r = t.in_work("openssl dgst -sha256 -verify alice.pub -signature doc.sig doc.txt");
  EXPECT_TRUE(ran_saying(r, "Verified OK"));
}

TEST_F(ClientsTest, OpenVpnListsTheCertificateWithACleanSerializedId) {
  if (run("command -v openvpn").status != 0) GTEST_SKIP() << "openvpn is not installed";
  client_token& t = token();
  const command_result r = t.in_work("openvpn --show-pkcs11-ids '" VT_MODULE "'");
  EXPECT_TRUE(ran_saying(r, "DN:             CN=Alice Token, emailAddress=alice@example.test\n"
                            "       Serial:         1001\n"
                            "       Serialized id:  Talvern/E/VTSIMA0000000001/Clients/01\n"));
}

}  // namespace
}  // namespace vt::test::interop
