// Key pairs generated on a bridged token through the real pcscd, used by the
// clients people run: pkcs11-tool signs and decrypts (OpenSSL verifies the
// signatures with the public keys read back and made the ciphertexts), its
// self-test passes; OpenSSL's pkcs11 engine makes a self-signed certificate
// that verifies and joins the key's container; p11tool signs with the RSA
// and EC keys; ssh-keygen prints their public keys; and the pairs still sign
// after pcscd and the bridges restarted. The tokens start blank in a private
// build directory.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "tests/support/interop_support.h"

namespace vt::test::interop {
namespace {

const fs::path kWork = fs::path(VT_BUILD_DIR) / "cardkeys-interop";
constexpr char SO_PIN[] = "so-pin-2468";
constexpr char USER_PIN[] = "user-pin-1357";

command_result in_work(const std::string& command) { return run(command, kWork); }
command_result tool(const std::string& arguments) { return in_work(pkcs11_tool("--slot-index 0 " + arguments)); }
command_result user_tool(const std::string& arguments) {
  return tool(std::string("--login --pin ") + USER_PIN + " " + arguments);
}

std::string file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A formatted token with the user PIN set and a file to sign and encrypt.
void prepare(private_pcscd& pcscd) {
  command_result r = pcscd.up();
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_TRUE(ran_saying(tool(std::string("--init-token --label L --so-pin ") + SO_PIN), "successfully"));
  ASSERT_TRUE(ran_saying(tool(std::string("--login --login-type so --so-pin ") + SO_PIN + " --init-pin --pin " +
                              USER_PIN),
                         "successfully"));
  std::ofstream(kWork / "data.txt") << "Signed and sealed by the token.\n";
}

// Generates a pair and writes its public key, read back from the token, as PEM.
void keypair(const std::string& type, const std::string& id, const std::string& label) {
  ASSERT_TRUE(ran_saying(user_tool("--keypairgen --key-type " + type + " --id " + id + " --label " + label),
                         "Key pair generated"));
  ASSERT_EQ(tool("--read-object --type pubkey --id " + id + " -o " + label + ".der").status, 0);
  const command_result r = in_work("openssl pkey -pubin -inform DER -in " + label + ".der -out " + label + ".pem");
  ASSERT_EQ(r.status, 0) << r.out;
}

// pkcs11-tool signs data.txt; openssl dgst checks it with the public key.
void expect_signature_verifies(const std::string& id, const std::string& mechanism, const std::string& label,
                               const std::string& openssl_options) {
  SCOPED_TRACE(mechanism + " " + label);
  const std::string extra = mechanism.rfind("ECDSA", 0) == 0 ? " --signature-format openssl" : "";
  command_result r =
      user_tool("--sign -m " + mechanism + extra + " --id " + id + " -i data.txt -o " + label + ".sig");
  ASSERT_EQ(r.status, 0) << r.out;
  r = in_work("openssl dgst -sha256 " + openssl_options + " -verify " + label + ".pem -signature " + label +
              ".sig data.txt");
  EXPECT_TRUE(ran_saying(r, "Verified OK"));
}

TEST(CardKeysInterop, Pkcs11ToolGeneratesSignsAndDecryptsAndItsSelfTestPasses) {
  private_pcscd pcscd(kWork);
  prepare(pcscd);
  keypair("rsa:2048", "01", "rsa");
  keypair("EC:prime256v1", "02", "p256");
  keypair("EC:secp521r1", "03", "p521");
  EXPECT_TRUE(ran_saying(in_work("openssl pkey -pubin -in p521.pem -text -noout"), "NIST CURVE: P-521"));

  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round == 0 ? "as generated" : "after pcscd restarted");
    expect_signature_verifies("01", "SHA256-RSA-PKCS", "rsa", "");
    expect_signature_verifies("01", "SHA256-RSA-PKCS-PSS", "rsa",
                              "-sigopt rsa_padding_mode:pss -sigopt rsa_pss_saltlen:digest");
    expect_signature_verifies("02", "ECDSA-SHA256", "p256", "");
    expect_signature_verifies("03", "ECDSA-SHA256", "p521", "");
    if (round == 0) {
      ASSERT_EQ(pcscd.down().status, 0);
      const command_result r = pcscd.up();
      ASSERT_EQ(r.status, 0) << r.out;
    }
  }

  // Ciphertexts OpenSSL makes with the public key decrypt on the token.
  struct row {
    std::string pkeyutl;
    std::string tool;
  };
  for (const row& r : {row{"", "-m RSA-PKCS"},
                       row{"-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256",
                           "-m RSA-PKCS-OAEP --hash-algorithm SHA256 --mgf MGF1-SHA256"},
                       row{"-pkeyopt rsa_padding_mode:oaep", "-m RSA-PKCS-OAEP --hash-algorithm SHA-1 --mgf MGF1-SHA1"}}) {
    SCOPED_TRACE(r.tool);
    fs::remove(kWork / "back.txt");
    command_result c = in_work("openssl pkeyutl -encrypt -pubin -inkey rsa.pem " + r.pkeyutl + " -in data.txt -out enc.bin");
    ASSERT_EQ(c.status, 0) << c.out;
    c = user_tool("--decrypt " + r.tool + " --id 01 -i enc.bin -o back.txt");
    ASSERT_EQ(c.status, 0) << c.out;
    EXPECT_EQ(file(kWork / "back.txt"), file(kWork / "data.txt"));
  }

  EXPECT_TRUE(ran_saying(user_tool("--test"), "No errors"));
}

TEST(CardKeysInterop, OpenSslEngineCertifiesAKeyWhoseCertificateJoinsItsContainer) {
  private_pcscd pcscd(kWork);
  prepare(pcscd);
  keypair("rsa:2048", "0a", "rsa");
  keypair("EC:prime256v1", "0b", "p256");
  const std::string engine = "PKCS11_MODULE_PATH='" VT_MODULE "' openssl req -new -x509 -engine pkcs11 -keyform engine";
  for (const std::string id : {"0a", "0b"}) {
    SCOPED_TRACE(id);
    command_result r = in_work(engine + " -key 'pkcs11:token=L;id=%" + id + ";type=private;pin-value=" + USER_PIN +
                               "' -subj '/CN=Engine " + id + "' -days 30 -out cert" + id + ".pem");
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_TRUE(ran_saying(in_work("openssl verify -CAfile cert" + id + ".pem cert" + id + ".pem"), "OK"));
    // The certificate carries the token's key.
    r = in_work("openssl x509 -in cert" + id + ".pem -noout -pubkey | cmp - " + (id == "0a" ? "rsa" : "p256") +
                ".pem");
    EXPECT_EQ(r.status, 0) << r.out;
  }
  ASSERT_EQ(in_work("openssl x509 -in cert0a.pem -outform DER -out cert0a.der").status, 0);
  EXPECT_TRUE(ran_saying(user_tool("--write-object cert0a.der --type cert --id 0a --label rsa"), "Created certificate"));

  // The certificate sits in the key's container, and stays there.
  const std::string script =
      "import PyKCS11, sys\n"
      "lib = PyKCS11.PyKCS11Lib(); lib.load('" VT_MODULE "')\n"
      "s = lib.openSession(lib.getSlotList(tokenPresent=True)[0])\n"
      "names = set()\n"
      "for cls in (PyKCS11.CKO_CERTIFICATE, PyKCS11.CKO_PUBLIC_KEY):\n"
      "  for o in s.findObjects([(PyKCS11.CKA_CLASS, cls), (PyKCS11.CKA_ID, (0x0a,))]):\n"
      "    names.add(bytes(s.getAttributeValue(o, [0x80000066])[0]))\n"
      "print('containers:', len(names), names)\n";
  std::ofstream(kWork / "containers.py") << script;
  for (int round = 0; round < 2; ++round) {
    EXPECT_TRUE(ran_saying(in_work("/usr/bin/python3 containers.py"), "containers: 1 {b'cont_"));
    EXPECT_TRUE(ran_saying(tool("--list-objects --type cert"), "CN=Engine 0a"));
    if (round == 0) {
      ASSERT_EQ(pcscd.down().status, 0);
      const command_result r = pcscd.up();
      ASSERT_EQ(r.status, 0) << r.out;
    }
  }
}

TEST(CardKeysInterop, P11toolSignsWithRsaAndEcKeysAndSshKeygenPrintsBoth) {
  private_pcscd pcscd(kWork);
  prepare(pcscd);
  keypair("rsa:2048", "01", "rsa");
  keypair("EC:prime256v1", "02", "p256");
  const std::string p11tool = std::string("GNUTLS_PIN=") + USER_PIN + " p11tool --provider '" VT_MODULE "' --login";
  // GnuTLS reads the public key of each pair (CKA_EC_POINT as a DER OCTET
  // STRING for the EC one) and checks the token's signature against it.
  for (const std::string label : {"rsa", "p256"}) {
    SCOPED_TRACE(label);
    const command_result r = in_work(p11tool + " --test-sign 'pkcs11:token=L;object=" + label + ";type=private'");
    EXPECT_TRUE(ran_saying(r, "Verifying against public key in the token... ok"));
  }

  struct row {
    std::string type;
    std::string pem;
  };
  for (const row& key : {row{"ssh-rsa", "rsa.pem"}, row{"ecdsa-sha2-nistp256", "p256.pem"}}) {
    SCOPED_TRACE(key.type);
    const command_result r =
        in_work("ssh-keygen -D '" VT_MODULE "' 2>/dev/null | grep '^" + key.type + " ' | cut -d' ' -f2");
    ASSERT_EQ(r.status, 0) << r.out;
    const command_result expected = in_work("ssh-keygen -i -m PKCS8 -f " + key.pem + " | cut -d' ' -f2");
    ASSERT_EQ(expected.status, 0) << expected.out;
    EXPECT_FALSE(expected.out.empty());
    EXPECT_EQ(r.out, expected.out);
  }
}

}  // namespace
}  // namespace vt::test::interop
