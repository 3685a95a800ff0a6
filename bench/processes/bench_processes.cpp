// Processes and threads side by side, this module beside SoftHSM2 (make
// bench): what one application's calls cost while another works.
//  - a process hashing (C_DigestInit + C_Digest, SHA-256 over 32 bytes)
//    alone, and beside a second process that signs on the token in a loop
//    (ECDSA P-256; ours on the card);
//  - two processes hashing at once; two threads of one process hashing at
//    once (each thread its own session).
// Every process is forked before it loads its module and has a token
// directory shared with the others (ours: the simulator-linked module over
// VTSIM_TOKEN_DIR, as programs share one card; SoftHSM2: its token
// directory). All start together and run for the same wall-clock window,
// in batches of about 2 ms (20 ms for signatures); a participant's rate is
// taken batch by batch (median, minimum–maximum over the batches of every
// repeat), and its slowest single call is kept. The repeats alternate the
// two modules. Prints a table and writes build/bench/processes.md.
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <p11-kit/pkcs11.h>

#include "bench/common/interleaved.h"

namespace {

namespace fs = std::filesystem;
using clock_type = std::chrono::steady_clock;
using vt::bench::summarise;
using vt::bench::summary;

constexpr char so_pin[] = "bench-so-pin";
constexpr char user_pin[] = "bench-user-pin";
constexpr CK_BYTE p256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};
constexpr auto window = std::chrono::milliseconds(1500);
constexpr int repeats = 3;

CK_UTF8CHAR_PTR utf8(const char* s) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(s)); }
CK_ULONG len(const char* s) { return static_cast<CK_ULONG>(std::char_traits<char>::length(s)); }

const char* current_module = "";  // this process's module, for the messages

[[noreturn]] void fail(const std::string& what, CK_RV rv) {
  std::fprintf(stderr, "bench_processes: %s: %s returned 0x%lx\n", current_module, what.c_str(),
               static_cast<unsigned long>(rv));
  std::_Exit(2);
}
void check(CK_RV rv, const char* what) {
  if (rv != CKR_OK) fail(what, rv);
}

struct module_under_test {
  std::string name;
  std::string path;
  std::vector<std::string> environment;  // set in each process before it loads the module
};

// The module of this process, initialised for threads with its own locking.
CK_FUNCTION_LIST* load(const module_under_test& m) {
  current_module = m.name.c_str();
  for (const std::string& e : m.environment) putenv(const_cast<char*>(e.c_str()));
  void* h = dlopen(m.path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!h) fail("dlopen " + m.path, 0);
  auto get = reinterpret_cast<CK_C_GetFunctionList>(dlsym(h, "C_GetFunctionList"));
  CK_FUNCTION_LIST* f = nullptr;
  if (!get) fail("C_GetFunctionList", 0);
  check(get(&f), "C_GetFunctionList");
  CK_C_INITIALIZE_ARGS args{};
  args.flags = CKF_OS_LOCKING_OK;
  check(f->C_Initialize(&args), "C_Initialize");
  return f;
}

CK_SLOT_ID first_token(CK_FUNCTION_LIST* f) {
  CK_SLOT_ID slots[16];
  CK_ULONG n = 16;
  check(f->C_GetSlotList(CK_TRUE, slots, &n), "C_GetSlotList");
  if (n == 0) fail("C_GetSlotList (no token)", 0);
  return slots[0];
}

CK_SESSION_HANDLE user_session(CK_FUNCTION_LIST* f) {
  CK_SESSION_HANDLE h = 0;
  check(f->C_OpenSession(first_token(f), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), "C_OpenSession");
  const CK_RV rv = f->C_Login(h, CKU_USER, utf8(user_pin), len(user_pin));
  if (rv != CKR_USER_ALREADY_LOGGED_IN) check(rv, "C_Login");
  return h;
}

// In a process of its own: the token formatted with both PINs and a token
// EC key pair "bench".
void prepare_token(const module_under_test& m) {
  const pid_t pid = fork();
  if (pid == 0) {
    CK_FUNCTION_LIST* f = load(m);
    CK_UTF8CHAR label[32];
    std::fill(std::begin(label), std::end(label), ' ');
    std::copy_n("bench", 5, label);
    CK_SLOT_ID slots[16];
    CK_ULONG n = 16;
    check(f->C_GetSlotList(CK_TRUE, slots, &n), "C_GetSlotList");
    check(f->C_InitToken(slots[0], utf8(so_pin), len(so_pin), label), "C_InitToken");
    CK_SESSION_HANDLE h = 0;
    check(f->C_OpenSession(first_token(f), CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), "C_OpenSession");
    check(f->C_Login(h, CKU_SO, utf8(so_pin), len(so_pin)), "C_Login SO");
    check(f->C_InitPIN(h, utf8(user_pin), len(user_pin)), "C_InitPIN");
    check(f->C_Logout(h), "C_Logout");
    check(f->C_Login(h, CKU_USER, utf8(user_pin), len(user_pin)), "C_Login");
    CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
    char name[] = "bench";
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, 1},
                          {CKA_PRIVATE, &no, 1},
                          {CKA_VERIFY, &yes, 1},
                          {CKA_LABEL, name, 5},
                          {CKA_EC_PARAMS, const_cast<CK_BYTE*>(p256), sizeof p256}};
    CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, 1}, {CKA_PRIVATE, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_LABEL, name, 5}};
    CK_MECHANISM gen{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE a = 0, b = 0;
    check(f->C_GenerateKeyPair(h, &gen, pub, 5, priv, 4, &a, &b), "C_GenerateKeyPair");
    check(f->C_Finalize(nullptr), "C_Finalize");
    std::_Exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "bench_processes: preparing %s's token failed\n", m.name.c_str());
    std::exit(2);
  }
}

enum class role { hash, sign };

// What one participant measured: calls per second of each batch, and its
// slowest single call in seconds.
struct tally {
  std::vector<double> rates;
  double slowest = 0;
};

tally work(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, role what, clock_type::time_point until) {
  CK_OBJECT_HANDLE key = 0;
  if (what == role::sign) {
    CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    char name[] = "bench";
    CK_ATTRIBUTE t[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_LABEL, name, 5}};
    CK_ULONG n = 0;
    check(f->C_FindObjectsInit(h, t, 2), "C_FindObjectsInit");
    check(f->C_FindObjects(h, &key, 1, &n), "C_FindObjects");
    f->C_FindObjectsFinal(h);
    if (n != 1) fail("finding the key", 0);
  }
  const auto batch = what == role::hash ? std::chrono::milliseconds(2) : std::chrono::milliseconds(20);
  CK_BYTE data[32] = {1, 2, 3}, out[160];
  tally t;
  while (clock_type::now() < until) {
    const auto start = clock_type::now();
    long calls = 0;
    auto now = start;
    while (now - start < batch) {
      CK_ULONG n = sizeof out;
      if (what == role::hash) {
        CK_MECHANISM m{CKM_SHA256, nullptr, 0};
        check(f->C_DigestInit(h, &m), "C_DigestInit");
        check(f->C_Digest(h, data, sizeof data, out, &n), "C_Digest");
      } else {
        CK_MECHANISM m{CKM_ECDSA, nullptr, 0};
        check(f->C_SignInit(h, &m, key), "C_SignInit");
        check(f->C_Sign(h, data, sizeof data, out, &n), "C_Sign");
      }
      const auto after = clock_type::now();
      t.slowest = std::max(t.slowest, std::chrono::duration<double>(after - now).count());
      now = after;
      ++calls;
    }
    t.rates.push_back(static_cast<double>(calls) / std::chrono::duration<double>(now - start).count());
  }
  return t;
}

// One process of a scenario: its roles run in threads of their own (one
// role: the process's own thread).
struct process_plan {
  std::vector<role> threads;
};

std::string serialise(const tally& t) {
  std::ostringstream out;
  out << t.slowest;
  for (double r : t.rates) out << ' ' << r;
  return out.str();
}

tally deserialise(const std::string& line) {
  std::istringstream in(line);
  tally t;
  in >> t.slowest;
  for (double r; in >> r;) t.rates.push_back(r);
  return t;
}

// Runs the scenario once: every participant's tally, in the order of the
// plans and their threads.
std::vector<tally> run_once(const module_under_test& m, const std::vector<process_plan>& plans) {
  int ready[2], go[2], results[2];
  if (pipe(ready) != 0 || pipe(go) != 0 || pipe(results) != 0) std::exit(2);
  std::vector<pid_t> pids;
  // One process at a time gets ready (loads, opens its sessions, logs in):
  // SoftHSM2 answers logins that race another process's on its token
  // directory with CKR_GENERAL_ERROR.
  for (std::size_t p = 0; p < plans.size(); ++p) {
    const pid_t pid = fork();
    if (pid == 0) {
      CK_FUNCTION_LIST* f = load(m);
      std::vector<CK_SESSION_HANDLE> sessions;
      for (std::size_t i = 0; i < plans[p].threads.size(); ++i) sessions.push_back(user_session(f));
      char c = 'R';
      (void)!write(ready[1], &c, 1);
      (void)!read(go[0], &c, 1);
      const auto until = clock_type::now() + window;
      std::vector<tally> tallies(plans[p].threads.size());
      std::vector<std::thread> threads;
      for (std::size_t i = 0; i < plans[p].threads.size(); ++i)
        threads.emplace_back([&, i] { tallies[i] = work(f, sessions[i], plans[p].threads[i], until); });
      for (auto& t : threads) t.join();
      std::ostringstream out;
      for (std::size_t i = 0; i < tallies.size(); ++i) out << p << ' ' << i << ' ' << serialise(tallies[i]) << '\n';
      check(f->C_Finalize(nullptr), "C_Finalize");
      const std::string text = out.str();
      (void)!write(results[1], text.data(), text.size());
      std::_Exit(0);
    }
    pids.push_back(pid);
    for (;;) {
      pollfd readable{ready[0], POLLIN, 0};
      char c = 0;
      if (poll(&readable, 1, 200) == 1 && read(ready[0], &c, 1) == 1) break;
      int status = 0;
      if (waitpid(pid, &status, WNOHANG) == pid) {
        std::fprintf(stderr, "bench_processes: a %s process failed before it started\n", m.name.c_str());
        for (pid_t other : pids) kill(other, SIGKILL);
        std::exit(2);
      }
    }
  }
  close(results[1]);
  const std::string start(plans.size(), 'G');
  (void)!write(go[1], start.data(), start.size());
  std::string text;
  char buffer[4096];
  for (ssize_t n; (n = read(results[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<std::size_t>(n));
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      std::fprintf(stderr, "bench_processes: a %s process failed\n", m.name.c_str());
      std::exit(2);
    }
  }
  for (int fd : {ready[0], ready[1], go[0], go[1], results[0]}) close(fd);
  std::vector<std::vector<tally>> by_process(plans.size());
  for (std::size_t p = 0; p < plans.size(); ++p) by_process[p].resize(plans[p].threads.size());
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream in(line);
    std::size_t p = 0, i = 0;
    in >> p >> i;
    std::string rest;
    std::getline(in, rest);
    by_process.at(p).at(i) = deserialise(rest);
  }
  std::vector<tally> flat;
  for (auto& v : by_process)
    for (auto& t : v) flat.push_back(std::move(t));
  return flat;
}

struct scenario {
  std::string name;
  std::vector<process_plan> plans;
  std::vector<std::string> who;  // one per participant
};

struct participant_result {
  summary rate;
  double slowest = 0;
};

std::string number(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.0f", v);
  return b;
}

std::string millis(double seconds) {
  char b[32];
  std::snprintf(b, sizeof b, "%.2f ms", seconds * 1e3);
  return b;
}

}  // namespace

int main() {
  const fs::path dir = fs::path(VT_BENCH_DIR) / "processes";
  fs::remove_all(dir);
  fs::create_directories(dir / "ours");
  fs::create_directories(dir / "softhsm2" / "tokens");
  std::ofstream(dir / "softhsm2" / "softhsm2.conf") << "directories.tokendir = " << (dir / "softhsm2" / "tokens").string()
                                                    << "\nobjectstore.backend = file\nlog.level = ERROR\n"
                                                       "slots.removable = false\n";
  const module_under_test modules[] = {
      {"vantoriaa", VT_SIM_MODULE, {"VTSIM_TOKEN_DIR=" + (dir / "ours").string(), "VTSIM_TOKENS=1"}},
      {"SoftHSM2", "/usr/lib/softhsm/libsofthsm2.so", {"SOFTHSM2_CONF=" + (dir / "softhsm2" / "softhsm2.conf").string()}},
  };
  if (!fs::exists(modules[1].path)) {
    std::fprintf(stderr, "SoftHSM2 is not installed (%s); make deps installs it\n", modules[1].path.c_str());
    return 2;
  }
  for (const auto& m : modules) prepare_token(m);

  const scenario scenarios[] = {
      {"hashing alone", {{{role::hash}}}, {"hashing process"}},
      {"hashing beside a process signing on the token",
       {{{role::hash}}, {{role::sign}}},
       {"hashing process", "signing process (signatures/s)"}},
      {"two processes hashing", {{{role::hash}}, {{role::hash}}}, {"first process", "second process"}},
      {"two threads of one process hashing", {{{role::hash, role::hash}}}, {"first thread", "second thread"}},
  };

  std::ostringstream md;
  md << "# Processes and threads side by side\n\n"
     << "C_DigestInit + C_Digest (SHA-256, 32 bytes) calls per second of each participant, and ECDSA P-256 "
        "signatures per second (C_SignInit + C_Sign) of a signing one, this module (simulator-linked, the "
        "processes sharing one token directory) beside SoftHSM2 (one token directory). Each process is forked "
        "before it loads its module, is initialised with `CKF_OS_LOCKING_OK` (its module's own locking) and logs "
        "in; all start together and run " << window.count() << " ms; every batch (about 2 ms, signatures 20 ms) "
     << "is a sample: median (minimum–maximum) over the batches of " << repeats
     << " repeats that alternate the modules; *slowest* is the longest single call seen. **Ratio = ours / "
        "SoftHSM2's rate** (above 1: we do more).\n\n"
     << "| scenario | participant | ours, calls/s | SoftHSM2, calls/s | ratio | ours, slowest | SoftHSM2, slowest |\n"
     << "|---|---|---|---|---|---|---|\n";
  for (const scenario& s : scenarios) {
    std::fprintf(stderr, "  %s\n", s.name.c_str());
    std::vector<std::vector<tally>> runs[2];
    for (int r = 0; r < repeats; ++r)
      for (int k = 0; k < 2; ++k) {
        const int which = (r + k) % 2;  // the first place alternates
        runs[which].push_back(run_once(modules[which], s.plans));
      }
    participant_result results[2][4];
    for (int which = 0; which < 2; ++which)
      for (std::size_t i = 0; i < s.who.size(); ++i) {
        std::vector<double> rates;
        double slowest = 0;
        for (const auto& run : runs[which]) {
          rates.insert(rates.end(), run[i].rates.begin(), run[i].rates.end());
          slowest = std::max(slowest, run[i].slowest);
        }
        results[which][i] = {summarise(rates), slowest};
      }
    for (std::size_t i = 0; i < s.who.size(); ++i) {
      const participant_result& a = results[0][i];
      const participant_result& b = results[1][i];
      md << "| " << (i == 0 ? s.name : "") << " | " << s.who[i] << " | " << number(a.rate.median) << " ("
         << number(a.rate.min) << "–" << number(a.rate.max) << ") | " << number(b.rate.median) << " ("
         << number(b.rate.min) << "–" << number(b.rate.max) << ") | "
         << (b.rate.median > 0 ? std::to_string(a.rate.median / b.rate.median).substr(0, 4) + "×" : "–") << " | "
         << millis(a.slowest) << " | " << millis(b.slowest) << " |\n";
    }
  }
  std::printf("%s", md.str().c_str());
  std::ofstream(fs::path(VT_BENCH_DIR) / "processes.md") << md.str();
  return 0;
}
