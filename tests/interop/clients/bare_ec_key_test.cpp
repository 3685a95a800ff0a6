// The EC pair that has no certificate on the token (client_token.h), where
// a client finds the public key only in the public-key object: OpenSSH lists
// it and logs in with it to a private sshd, and GnuTLS signs with it and
// checks the signature against it.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <string>
#include <thread>

#include "tests/interop/clients/client_token.h"
#include "tests/support/child_process.h"

namespace vt::test::interop {
namespace {

// A loopback TCP port that nothing listens on just now.
std::string free_port() {
  const int s = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  std::string port;
  if (::bind(s, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
      ::getsockname(s, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
    port = std::to_string(ntohs(address.sin_port));
  }
  ::close(s);
  return port;
}

// A private sshd on a loopback port, with a host key of its own, that lets
// the user running the test in with the keys of `authorized_keys` only.
class private_sshd {
 public:
  private_sshd(const client_token& t, const std::string& authorized_keys) : dir_(t.work() / "sshd") {
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // sshd started by root wants its privilege-separation directory, which
    // the package leaves to the service manager to create.
    if (::geteuid() == 0) fs::create_directories("/run/sshd");
    std::ofstream(dir_ / "authorized_keys") << authorized_keys;
    command_result r = run("ssh-keygen -q -t ed25519 -N '' -f host_key", dir_);
    if (r.status != 0) {
      ADD_FAILURE() << r.out;
      return;
    }
    port_ = free_port();
    std::ofstream(dir_ / "sshd_config") << "ListenAddress 127.0.0.1:" << port_ << "\n"
                                        << "HostKey " << (dir_ / "host_key").string() << "\n"
                                        << "AuthorizedKeysFile " << (dir_ / "authorized_keys").string() << "\n"
                                        << "PidFile none\nStrictModes no\nUsePAM no\nPasswordAuthentication no\n"
                                           "KbdInteractiveAuthentication no\nPermitRootLogin prohibit-password\n"
                                           "LogLevel VERBOSE\n";
    std::ofstream(dir_ / "known_hosts") << "[127.0.0.1]:" << port_ << " " << file_text(dir_ / "host_key.pub");
    server_ = std::make_unique<child_process>(
        std::vector<std::string>{"/usr/sbin/sshd", "-D", "-f", (dir_ / "sshd_config").string(), "-E",
                                 (dir_ / "sshd.log").string()},
        dir_ / "sshd.out");
    for (int i = 0; i < 100 && log().find("Server listening") == std::string::npos; ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (log().find("Server listening") == std::string::npos) ADD_FAILURE() << "sshd did not start:\n" << log();
  }
  private_sshd(const private_sshd&) = delete;
  private_sshd& operator=(const private_sshd&) = delete;

  const fs::path& dir() const { return dir_; }
  const std::string& port() const { return port_; }
  std::string log() const { return file_text(dir_ / "sshd.log") + file_text(dir_ / "sshd.out"); }

 private:
  fs::path dir_;
  std::string port_;
  std::unique_ptr<child_process> server_;
};

TEST_F(ClientsTest, OpenSshListsTheBareEcKeyAndLogsInWithIt) {
  client_token& t = token();
  // The key as OpenSSH writes it, from the public key read back from the token.
  command_result r = t.in_work(std::string("ssh-keygen -i -m PKCS8 -f ") + BARE_EC_KEY + ".pub");
  ASSERT_EQ(r.status, 0) << r.out;
  const std::string key = r.out.substr(0, r.out.find('\n'));
  ASSERT_EQ(key.rfind("ecdsa-sha2-nistp256 ", 0), 0u) << key;

  r = t.in_work("ssh-keygen -D '" VT_MODULE "'");
  EXPECT_TRUE(ran_saying(r, key)) << "ssh-keygen -D lists the key";

  // ssh asks for the PIN through its askpass program; sshd knows that key only.
  private_sshd sshd(t, key + "\n");
  ASSERT_FALSE(sshd.port().empty());
  const fs::path askpass = t.work() / "askpass.sh";
  std::ofstream(askpass) << "#!/bin/sh\ncat '" << (t.work() / "pin.txt").string() << "'\n";
  fs::permissions(askpass, fs::perms::owner_all);
  const std::string user = ::getpwuid(::geteuid())->pw_name;
  const std::string options =
      " -o IdentityAgent=none -o PasswordAuthentication=no -o KbdInteractiveAuthentication=no"
      " -o StrictHostKeyChecking=yes -o UserKnownHostsFile='" + (sshd.dir() / "known_hosts").string() + "'";
  r = t.in_work("SSH_ASKPASS_REQUIRE=force SSH_ASKPASS='" + askpass.string() + "' timeout 60 ssh -F /dev/null -I '" +
                VT_MODULE + "'" + options + " -p " + sshd.port() + " " + user + "@127.0.0.1 echo logged in </dev/null");
  EXPECT_TRUE(ran_saying(r, "logged in\n")) << "sshd:\n" << sshd.log();
  // Logged in with that key (sshd's log lines end in "\r\n").
  const command_result fingerprint = run("ssh-keygen -l -f authorized_keys | cut -d' ' -f2", sshd.dir());
  ASSERT_EQ(fingerprint.status, 0) << fingerprint.out;
  const std::string accepted = "Accepted publickey for " + user + " from 127.0.0.1 port ";
  const std::string log = sshd.log();
  const auto at = log.find(accepted);
  ASSERT_NE(at, std::string::npos) << log;
  const std::string key_used = "ssh2: ECDSA " + fingerprint.out.substr(0, fingerprint.out.find('\n')) + "\r\n";
  EXPECT_EQ(log.substr(log.find("ssh2: ", at), key_used.size()), key_used) << log;
}

TEST_F(ClientsTest, GnuTlsSignsWithTheBareEcKeyAndVerifiesWithItsPublicKey) {
  const command_result r = token().in_work(std::string("GNUTLS_PIN=") + USER_PIN +
                                           " p11tool --provider '" VT_MODULE "' --login --test-sign '" +
                                           object_uri(BARE_EC_KEY, "private") + "'");
  EXPECT_TRUE(ran_saying(r, "Verifying against public key in the token... ok"));
}

}  // namespace
}  // namespace vt::test::interop
