// The user's token that every client test works with, prepared once per run
// on a bridged token behind a private pcscd: formatted with the label
// "Clients", the user PIN set, and three key pairs generated on the card:
// RSA "alice" (ID 01) with a certificate from the test CA, EC P-256 "carol"
// (ID 02) with a certificate from the test EC CA, and EC P-256 "dave" (ID 03)
// with no certificate. The scratch directory (build/clients-interop) also
// holds the CAs (ca.pem, ec-ca.pem and their keys), the certificates
// (alice.pem, alice.der, carol.pem, carol.der), the public keys (alice.pub,
// carol.pub, dave.pub, read back from the token for the key without a
// certificate), a server certificate from the test CA for 127.0.0.1
// (server.pem), a file to sign (doc.txt) and the user PIN for the clients
// that read it from a file (pin.txt). Tests reach it through the fixture
// ClientsTest.
#pragma once

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>

#include "tests/support/interop_support.h"

namespace vt::test::interop {

inline constexpr char SO_PIN[] = "so-pin-2468";
inline constexpr char USER_PIN[] = "user-pin-1357";
inline constexpr char TOKEN[] = "Clients";
inline constexpr char SUBJECT_DN[] = "CN = Alice Token, emailAddress = alice@example.test";
// The private key, the public key and the certificate of the RSA pair.
inline const std::string KEY_URI = std::string("pkcs11:token=Clients;object=alice;type=private");
inline const std::string PUBKEY_URI = std::string("pkcs11:token=Clients;object=alice;type=public");
inline const std::string CERT_URI = std::string("pkcs11:token=Clients;object=alice;type=cert");

// A key pair on the token with the certificate a test CA issued for it.
struct identity {
  const char* label;         // of the key pair and the certificate
  const char* ca;            // the issuing CA's file prefix in the work directory ("ca": ca.pem)
  const char* ca_name;       // its common name
  const char* subject;       // the certificate's subject as OpenSSL's logs print it
  const char* page_subject;  // ... and as s_server's page prints it
};
inline constexpr identity ALICE{"alice", "ca", "Test CA", SUBJECT_DN,
                                "CN=Alice Token/emailAddress=alice@example.test"};
inline constexpr identity CAROL{"carol", "ec-ca", "Test EC CA", "CN = Carol Token", "CN=Carol Token"};
// The EC pair without a certificate.
inline constexpr char BARE_EC_KEY[] = "dave";

inline std::string object_uri(const std::string& label, const char* type) {
  return "pkcs11:token=Clients;object=" + label + ";type=" + type;
}

// Still running: exists and is not a zombie left for a parent that has gone.
inline bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] != 'Z';
}

inline std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

class client_token {
 public:
  // The scratch directory, made afresh; pcscd's private build directory in it.
  client_token() : work_(fs::path(VT_BUILD_DIR) / "clients-interop"), pcscd_(work_ / "pcsc-build") {}

  const fs::path& work() const { return work_; }
  private_pcscd& pcscd() { return pcscd_; }

  command_result in_work(const std::string& command) const { return run(command, work_); }
  command_result tool(const std::string& arguments) const {
    return in_work(pkcs11_tool("--token-label Clients " + arguments));
  }
  command_result user_tool(const std::string& arguments) const {
    return tool(std::string("--login --pin ") + USER_PIN + " " + arguments);
  }

  // Brings pcscd up and prepares the token and the scratch files.
  void prepare() {
    command_result r = pcscd_.up();
    ASSERT_EQ(r.status, 0) << r.out;
    const std::string first = pkcs11_tool("--slot-index 0 ");
    ASSERT_TRUE(ran_saying(in_work(first + "--init-token --label Clients --so-pin " + SO_PIN), "successfully"));
    ASSERT_TRUE(ran_saying(tool(std::string("--login --login-type so --so-pin ") + SO_PIN + " --init-pin --pin " +
                                USER_PIN),
                           "successfully"));

    r = in_work(
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/CN=Test CA' -days 2 -out ca.pem"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign"
        " && openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ec-ca.key"
        " -subj '/CN=Test EC CA' -days 2 -out ec-ca.pem"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_NO_FATAL_FAILURE(certified_pair(ALICE, "rsa:2048", "01", "/CN=Alice Token/emailAddress=alice@example.test",
                                           "0x1001", "subjectAltName = email:alice@example.test\n"
                                           "keyUsage = critical, digitalSignature, keyEncipherment\n"
                                           "extendedKeyUsage = clientAuth, emailProtection\n"));
    ASSERT_NO_FATAL_FAILURE(certified_pair(CAROL, "EC:prime256v1", "02", "/CN=Carol Token", "0x2001",
                                           "keyUsage = critical, digitalSignature\n"
                                           "extendedKeyUsage = clientAuth\n"));
    ASSERT_TRUE(ran_saying(user_tool(std::string("--keypairgen --key-type EC:prime256v1 --id 03 --label ") +
                                     BARE_EC_KEY),
                           "Key pair generated"));
    r = in_work(pkcs11_tool("--token-label Clients --read-object --type pubkey --id 03 -o dave.der") +
                " && openssl pkey -pubin -inform DER -in dave.der -out dave.pub");
    ASSERT_EQ(r.status, 0) << r.out;

    // The TLS servers' certificate, for the address the clients connect to.
    std::ofstream(work_ / "server.ext") << "subjectAltName = IP:127.0.0.1, DNS:localhost\n"
                                           "extendedKeyUsage = serverAuth\n";
    r = in_work(
        "openssl req -new -newkey rsa:2048 -nodes -keyout server.key -subj /CN=localhost -out server.csr"
        " && openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -set_serial 0x3001 -days 2"
        " -extfile server.ext -out server.pem");
    ASSERT_EQ(r.status, 0) << r.out;
    std::ofstream(work_ / "doc.txt") << "A document the token signs.\n";
    std::ofstream(work_ / "pin.txt") << USER_PIN << "\n";
  }

 private:
  // Generates `who`'s key pair on the card and stores beside it a
  // certificate its CA issued for a request the token signed through
  // OpenSSL's pkcs11 engine.
  void certified_pair(const identity& who, const std::string& key_type, const std::string& id,
                      const std::string& subject, const std::string& serial, const std::string& extensions) {
    const std::string label = who.label;
    const std::string ca = who.ca;
    ASSERT_TRUE(ran_saying(user_tool("--keypairgen --key-type " + key_type + " --id " + id + " --label " + label),
                           "Key pair generated"));
    command_result r =
        in_work("PKCS11_MODULE_PATH='" VT_MODULE "' openssl req -new -engine pkcs11 -keyform engine -key '" +
                object_uri(label, "private") + ";pin-value=" + USER_PIN + "' -subj '" + subject + "' -out " + label +
                ".csr");
    ASSERT_EQ(r.status, 0) << r.out;
    std::ofstream(work_ / (label + ".ext")) << extensions;
    r = in_work("openssl x509 -req -in " + label + ".csr -CA " + ca + ".pem -CAkey " + ca + ".key -set_serial " +
                serial + " -days 2 -extfile " + label + ".ext -out " + label + ".pem && openssl x509 -in " + label +
                ".pem -outform DER -out " + label + ".der && openssl x509 -in " + label + ".pem -noout -pubkey -out " +
                label + ".pub");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(ran_saying(user_tool("--write-object " + label + ".der --type cert --id " + id + " --label " + label),
                           "Created certificate"));
  }

  fs::path work_;
  private_pcscd pcscd_;
};

// The token for the whole run: prepared before the first test, pcscd
// brought down after the last. A failed preparation fails the run and no
// test starts.
class client_environment : public ::testing::Environment {
 public:
  void SetUp() override {
    token_ = std::make_unique<client_token>();
    token_->prepare();
  }
  void TearDown() override { token_.reset(); }
  static client_token& token() { return *token_; }

 private:
  static inline std::unique_ptr<client_token> token_;
};

class ClientsTest : public ::testing::Test {
 protected:
  static client_token& token() { return client_environment::token(); }
};

// A scratch NSS database in `dir` (relative to the work directory) with the
// test CA trusted and, unless `with_module` is false, the module added, as a
// browser or mail profile would have them.
inline void make_nss_db(const client_token& t, const std::string& dir, bool with_module = true) {
  command_result r = t.in_work("rm -rf " + dir + " && mkdir -p " + dir + " && certutil -N -d sql:" + dir +
                               " --empty-password");
  ASSERT_EQ(r.status, 0) << r.out;
  if (with_module) {
    r = t.in_work("modutil -dbdir sql:" + dir + " -add vantoriaa -libfile '" VT_MODULE "' -force");
    ASSERT_TRUE(ran_saying(r, "Module \"vantoriaa\" added to database."));
  }
  r = t.in_work("certutil -A -d sql:" + dir + " -n 'Test CA' -t C,C,C -i ca.pem");
  ASSERT_EQ(r.status, 0) << r.out;
}

// `openssl s_server -www` on a free loopback port, speaking TLS 1.3 only and
// asking for a client certificate issued by the CA of `client` (-Verify 1;
// the CA is also the one name in its certificate request, so a client that
// picks a certificate by itself picks that one). It serves one connection,
// or any number when `one_connection` is false (a browser opens and drops
// connections of its own). Its log shows the verified client chain; its
// page, the client certificate.
class tls_server {
 public:
  tls_server(const client_token& t, const identity& client, bool one_connection = true) : t_(t) {
    fs::remove(t_.work() / "server.log");
    const std::string connections = one_connection ? " -naccept 1" : "";
    const command_result r = t_.in_work("timeout 120 openssl s_server -tls1_3 -accept 127.0.0.1:0" + connections +
                                        " -Verify 1 -CAfile " + client.ca +
                                        ".pem -cert server.pem -key server.key -www </dev/null >server.log 2>&1"
                                        " & echo $!");
    pid_ = std::stoi(r.out);
    for (int i = 0; i < 100 && port_.empty(); ++i) {
      const std::string log = file_text(t_.work() / "server.log");
      const auto at = log.find("ACCEPT 127.0.0.1:");
      if (at != std::string::npos && log.find('\n', at) != std::string::npos) {
        port_ = log.substr(at + 17, log.find('\n', at) - at - 17);
      } else {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      }
    }
    if (port_.empty()) ADD_FAILURE() << "s_server did not start:\n" << file_text(t_.work() / "server.log");
  }
  ~tls_server() {
    if (pid_ > 0 && running(pid_)) ::kill(pid_, SIGTERM);
  }
  tls_server(const tls_server&) = delete;
  tls_server& operator=(const tls_server&) = delete;

  const std::string& port() const { return port_; }

  // The server verified `client`'s chain, its certificate first, up to its
  // CA; waits up to 10 s for it, or until the server has ended.
  ::testing::AssertionResult verified(const identity& client) {
    const std::string lines[] = {std::string("depth=0 ") + client.subject + "\nverify return:1\n",
                                 std::string("depth=1 CN = ") + client.ca_name + "\nverify return:1\n"};
    std::string log;
    for (int i = 0; i < 200; ++i) {
      const bool ended = !running(pid_);
      log = file_text(t_.work() / "server.log");
      if (ended || (log.find(lines[0]) != std::string::npos && log.find(lines[1]) != std::string::npos)) break;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    for (const std::string& line : lines) {
      if (log.find(line) == std::string::npos) {
        return ::testing::AssertionFailure() << "no \"" << line << "\" in the server's log:\n" << log;
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  const client_token& t_;
  pid_t pid_ = -1;
  std::string port_;
};

}  // namespace vt::test::interop
