// The user's token that every client test works with, prepared once per run
// on a bridged token behind a private pcscd: formatted with the label
// "Clients", the user PIN set, an RSA key pair "alice" (ID 01) generated on
// the card, and a certificate for it issued by a test CA made in the scratch
// directory and stored on the token beside the key. The scratch directory
// (build/clients-interop) also holds the CA (ca.pem, ca.key), the
// certificate (alice.pem, alice.der, its public key alice.pub) and a file to
// sign (doc.txt). Tests reach it through the fixture ClientsTest.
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
// The private key, the public key and the certificate on the token.
inline const std::string KEY_URI = std::string("pkcs11:token=Clients;object=alice;type=private");
inline const std::string PUBKEY_URI = std::string("pkcs11:token=Clients;object=alice;type=public");
inline const std::string CERT_URI = std::string("pkcs11:token=Clients;object=alice;type=cert");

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
    ASSERT_TRUE(ran_saying(user_tool("--keypairgen --key-type rsa:2048 --id 01 --label alice"), "Key pair generated"));

    r = in_work(
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/CN=Test CA' -days 2 -out ca.pem"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>&1");
    ASSERT_EQ(r.status, 0) << r.out;
    // The request is signed on the token through OpenSSL's pkcs11 engine.
    r = in_work("PKCS11_MODULE_PATH='" VT_MODULE "' openssl req -new -engine pkcs11 -keyform engine -key '" +
                KEY_URI + ";pin-value=" + USER_PIN +
                "' -subj '/CN=Alice Token/emailAddress=alice@example.test' -out alice.csr");
    ASSERT_EQ(r.status, 0) << r.out;
    std::ofstream(work_ / "alice.ext") << "subjectAltName = email:alice@example.test\n"
                                          "keyUsage = critical, digitalSignature, keyEncipherment\n"
                                          "extendedKeyUsage = clientAuth, emailProtection\n";
    r = in_work(
        "openssl x509 -req -in alice.csr -CA ca.pem -CAkey ca.key -set_serial 0x1001 -days 2 -extfile alice.ext"
        " -out alice.pem && openssl x509 -in alice.pem -outform DER -out alice.der"
        " && openssl x509 -in alice.pem -noout -pubkey -out alice.pub");
    ASSERT_EQ(r.status, 0) << r.out;
    ASSERT_TRUE(ran_saying(user_tool("--write-object alice.der --type cert --id 01 --label alice"),
                           "Created certificate"));
    std::ofstream(work_ / "doc.txt") << "A document the token signs.\n";
  }

 private:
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
// module added and the test CA trusted, as a browser or mail profile would
// have them; `pin.txt` holds the user PIN for the tools that read it there.
inline void make_nss_db(const client_token& t, const std::string& dir) {
  std::ofstream(t.work() / "pin.txt") << USER_PIN << "\n";
  command_result r = t.in_work("rm -rf " + dir + " && mkdir " + dir + " && certutil -N -d sql:" + dir +
                               " --empty-password");
  ASSERT_EQ(r.status, 0) << r.out;
  r = t.in_work("modutil -dbdir sql:" + dir + " -add vantoriaa -libfile '" VT_MODULE "' -force");
  ASSERT_TRUE(ran_saying(r, "Module \"vantoriaa\" added to database."));
  r = t.in_work("certutil -A -d sql:" + dir + " -n 'Test CA' -t C,C,C -i ca.pem");
  ASSERT_EQ(r.status, 0) << r.out;
}

// `openssl s_server -www` on a free loopback port, asking for a client
// certificate issued by the test CA (-Verify 1), for one connection. Its log
// shows the verified client chain; its page, the client certificate. It
// speaks TLS 1.2: in TLS 1.3 an RSA client key signs with raw RSA-PSS
// (CKM_RSA_PKCS_PSS), which the token does not offer.
class tls_server {
 public:
  explicit tls_server(const client_token& t) : t_(t) {
    command_result r = t_.in_work(
        "test -e server.pem || openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -subj /CN=localhost"
        " -days 2 -out server.pem");
    if (r.status != 0) {
      ADD_FAILURE() << r.out;
      return;
    }
    fs::remove(t_.work() / "server.log");
    r = t_.in_work(
        "timeout 60 openssl s_server -tls1_2 -accept 127.0.0.1:0 -naccept 1 -Verify 1 -CAfile ca.pem -cert server.pem"
        " -key server.key -www </dev/null >server.log 2>&1 & echo $!");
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

  // The server's log once its one connection is over.
  std::string log() {
    for (int i = 0; i < 200 && pid_ > 0 && running(pid_); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return file_text(t_.work() / "server.log");
  }

 private:
  const client_token& t_;
  pid_t pid_ = -1;
  std::string port_;
};

}  // namespace vt::test::interop
