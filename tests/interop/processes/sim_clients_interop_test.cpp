// The clients that end without C_Finalize, with the simulator-linked module
// an application developer loads for tests (libvantoriaa_pkcs11_sim.so over
// VTSIM_TOKEN_DIR, no pcscd): gnutls-cli and curl (TLS client
// authentication with the token's key), openssl through the pkcs11 engine,
// p11-kit's remote helper (what `p11-kit server` runs for each client) for a
// client that ends without C_Finalize, a Java program (SunPKCS11), and the
// Python program of the exit tests. Each must end normally, with its own
// status, instead of crashing in the module's teardown or hanging there.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <string>
#include <thread>

#include "tests/programs/worker_pins.h"
#include "tests/support/interop_support.h"
#include "tests/support/program_exit.h"
#include "tests/support/worker_process.h"

namespace vt::test::interop {
namespace {

constexpr char SIM_MODULE[] = VT_SIM_MODULE;
constexpr char P11KIT_CLIENT[] = "/usr/lib/x86_64-linux-gnu/pkcs11/p11-kit-client.so";
constexpr char P11KIT_REMOTE[] = "/usr/libexec/p11-kit/p11-kit-remote";
const std::string KEY_URI = "pkcs11:token=Clients;object=alice;type=private";
const std::string CERT_URI = "pkcs11:token=Clients;object=alice;type=cert";

std::string file_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The token for every client: "Clients" with the user PIN, an RSA key pair
// "alice" made on the card, and its certificate from a test CA; made once,
// in build/sim-clients-interop.
class sim_token : public ::testing::Environment {
 public:
  void SetUp() override {
    fs::remove_all(work());
    fs::create_directories(work() / "tokens");
    const std::string env = "VTSIM_TOKEN_DIR='" + (work() / "tokens").string() + "' VTSIM_TOKENS=1 ";
    const std::string tool = env + "pkcs11-tool --module '" + SIM_MODULE + "' ";
    const std::string pin = WORKER_USER_PIN;
    const std::string steps[] = {
        tool + "--slot-index 0 --init-token --label Clients --so-pin " + WORKER_SO_PIN,
        tool + "--token-label Clients --login --login-type so --so-pin " + WORKER_SO_PIN + " --init-pin --pin " + pin,
        tool + "--token-label Clients --login --pin " + pin + " --keypairgen --key-type rsa:2048 --id 01 --label alice",
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -subj '/CN=Test CA' -days 2 -out ca.pem"
        " -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign",
        env + "PKCS11_MODULE_PATH='" + SIM_MODULE + "' openssl req -new -engine pkcs11 -keyform engine -key '" +
            KEY_URI + ";pin-value=" + pin + "' -subj '/CN=Alice Token' -out alice.csr",
        "openssl x509 -req -in alice.csr -CA ca.pem -CAkey ca.key -set_serial 0x1001 -days 2 -out alice.pem"
        " && openssl x509 -in alice.pem -outform DER -out alice.der && openssl x509 -in alice.pem -noout -pubkey"
        " -out alice.pub",
        tool + "--token-label Clients --login --pin " + pin + " --write-object alice.der --type cert --id 01 --label alice",
        "openssl req -x509 -newkey rsa:2048 -nodes -keyout server.key -subj /CN=localhost -days 2 -out server.pem",
    };
    for (const std::string& step : steps) {
      const command_result r = run(step, work());
      ASSERT_EQ(r.status, 0) << step << "\n" << r.out;
    }
    std::ofstream(work() / "doc.txt") << "A document the token signs.\n";
    std::ofstream(work() / "request.txt") << "GET / HTTP/1.0\r\n\r\n";
    std::ofstream(work() / "java.cfg") << "name = vantoriaa\nlibrary = " << SIM_MODULE << "\nslotListIndex = 0\n";
  }
  static fs::path work() { return fs::path(VT_BUILD_DIR) / "sim-clients-interop"; }
  static std::vector<std::string> environment() { return token_dir_environment((work() / "tokens").string()); }
};

[[maybe_unused]] ::testing::Environment* const token_environment = ::testing::AddGlobalTestEnvironment(new sim_token);

// `openssl s_server -www` on a free loopback port for one TLS 1.2
// connection, asking for a client certificate from the test CA.
class tls_server {
 public:
  tls_server() {
    fs::remove(sim_token::work() / "server.log");
    const command_result r = run(
        "timeout 60 openssl s_server -tls1_2 -accept 127.0.0.1:0 -naccept 1 -Verify 1 -CAfile ca.pem -cert server.pem"
        " -key server.key -www </dev/null >server.log 2>&1 & echo $!",
        sim_token::work());
    pid_ = std::stoi(r.out);
    for (int i = 0; i < 100 && port_.empty(); ++i) {
      const std::string log = file_text(sim_token::work() / "server.log");
      const auto at = log.find("ACCEPT 127.0.0.1:");
      if (at != std::string::npos && log.find('\n', at) != std::string::npos)
        port_ = log.substr(at + 17, log.find('\n', at) - at - 17);
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (port_.empty()) ADD_FAILURE() << "s_server did not start:\n" << file_text(sim_token::work() / "server.log");
  }
  ~tls_server() {
    if (pid_ > 0) ::kill(pid_, SIGTERM);
  }
  tls_server(const tls_server&) = delete;
  tls_server& operator=(const tls_server&) = delete;
  const std::string& port() const { return port_; }

 private:
  pid_t pid_ = -1;
  std::string port_;
};

// A client's whole run: `command` through the shell in the work directory.
program_end client(const std::string& command) {
  return run_to_end({"/bin/sh", "-c", "cd '" + sim_token::work().string() + "' && " + command},
                    sim_token::environment());
}

TEST(SimModuleClients, TlsClientsAuthenticateAndEndNormally) {
  const std::string pin = WORKER_USER_PIN;
  const std::pair<const char*, std::string> clients[] = {
      {"gnutls-cli", "GNUTLS_PIN=" + pin + " gnutls-cli --provider '" + SIM_MODULE + "' --x509certfile '" + CERT_URI +
                         "' --x509keyfile '" + KEY_URI + "' --insecure 127.0.0.1 -p PORT <request.txt"},
      {"curl through OpenSSL's pkcs11 engine",
       "PKCS11_MODULE_PATH='" + std::string(SIM_MODULE) + "' curl -sS -k --engine pkcs11 --cert-type ENG --cert '" +
           CERT_URI + "' --key-type ENG --key '" + KEY_URI + ";pin-value=" + pin + "' https://127.0.0.1:PORT/"},
  };
  for (const auto& [name, command] : clients) {
    SCOPED_TRACE(name);
    tls_server server;
    ASSERT_FALSE(server.port().empty());
    std::string line = command;
    line.replace(line.find("PORT"), 4, server.port());
    const program_end end = client(line);
    EXPECT_EQ(end.status, 0) << end.out;
    // The server saw the token's certificate.
    EXPECT_NE(end.out.find("Subject: CN=Alice Token"), std::string::npos) << end.out;
  }
}

TEST(SimModuleClients, OpensslSignsThroughTheEngineAndEndsNormally) {
  const program_end end = client("PKCS11_MODULE_PATH='" + std::string(SIM_MODULE) +
                                 "' openssl dgst -sha256 -engine pkcs11 -keyform engine -sign '" + KEY_URI +
                                 ";pin-value=" + WORKER_USER_PIN + "' -out doc.sig doc.txt" +
                                 " && openssl dgst -sha256 -verify alice.pub -signature doc.sig doc.txt");
  EXPECT_EQ(end.status, 0) << end.out;
}

TEST(SimModuleClients, JavaListsTheTokenAndEnds) {
  const program_end end = client(std::string("keytool -list -storetype PKCS11 -providerClass sun.security.pkcs11.SunPKCS11") +
                                 " -providerArg java.cfg -storepass " + WORKER_USER_PIN);
  EXPECT_EQ(end.status, 0) << end.out;
  EXPECT_NE(end.out.find("alice, PrivateKeyEntry"), std::string::npos) << end.out;
}

// What `p11-kit server` does for each client that connects: it runs its
// remote helper, which loads the module, on the connection. A client that
// ends without C_Finalize ends the helper's work without it too.
TEST(SimModuleClients, P11KitRemoteHelperEndsNormallyAfterAClientThatSkipsFinalize) {
  const fs::path socket_path = sim_token::work() / "p11-kit.sock";
  fs::remove(socket_path);
  const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", socket_path.c_str());
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 1), 0);

  program_end through_p11kit;
  std::thread application([&] {
    through_p11kit = run_to_end({VT_EXIT_PROBE, P11KIT_CLIENT, "slots"},
                                {"P11_KIT_SERVER_ADDRESS=unix:path=" + socket_path.string()});
  });
  const int connection = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  ASSERT_GE(connection, 0);
  const std::vector<std::string> environment = environment_with(sim_token::environment());
  std::vector<char*> envp;
  for (const std::string& e : environment) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, connection, 0);
  posix_spawn_file_actions_adddup2(&actions, connection, 1);
  const char* argv[] = {P11KIT_REMOTE, SIM_MODULE, nullptr};
  pid_t helper = -1;
  ASSERT_EQ(posix_spawn(&helper, P11KIT_REMOTE, &actions, nullptr, const_cast<char**>(argv), envp.data()), 0);
  posix_spawn_file_actions_destroy(&actions);
  ::close(connection);
  ::close(listener);
  application.join();
  EXPECT_EQ(through_p11kit.status, 7) << through_p11kit.out;

  // The helper has lost its client; it must end, normally, and soon.
  int status = 0;
  pid_t ended = 0;
  for (int i = 0; i < 600 && ended == 0; ++i) {
    ended = ::waitpid(helper, &status, WNOHANG);
    if (ended == 0) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  if (ended == 0) {
    ::kill(helper, SIGKILL);
    ::waitpid(helper, &status, 0);
    ADD_FAILURE() << "p11-kit's remote helper did not end";
  }
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
      << "the helper ended with status " << status << (WIFSIGNALED(status) ? " (a signal)" : "");
}

TEST(SimModuleClients, PythonProgramEndsWithItsOwnStatus) {
  for (const char* mode : {"slots", "login", "wait"}) {
    SCOPED_TRACE(mode);
    const program_end end = run_to_end(
        {"/usr/bin/python3", VT_SOURCE_DIR "/tests/programs/exit_probe.py", SIM_MODULE, mode, WORKER_USER_PIN},
        sim_token::environment());
    EXPECT_EQ(end.status, 7) << end.out;
    ASSERT_GE(end.after_exiting, 0) << end.out;
    EXPECT_LT(end.after_exiting, 1.0) << "the exit took that many seconds";
  }
}

}  // namespace
}  // namespace vt::test::interop
