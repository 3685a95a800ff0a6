// Throughput through the PKCS#11 interface, this module (on a simulated
// token, in process) beside SoftHSM2: SHA-256 digests, AES-256-CBC and
// triple-DES CBC encryption, and HMAC-SHA-256, over 32 bytes and 1 MiB.
// Every iteration is a whole operation as an application runs it: the init
// call, then the single-part call. A table of both side by side ends the run.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "bench/pkcs11/loaded_module.h"
#include "simulator/vtsim/control.h"

namespace {

using vt::bench::loaded_module;

struct subject {
  std::unique_ptr<loaded_module> module;
  CK_OBJECT_HANDLE aes = 0;
  CK_OBJECT_HANDLE des3 = 0;
  CK_OBJECT_HANDLE hmac = 0;
};

constexpr std::size_t sizes[] = {32, 1u << 20};
std::vector<CK_BYTE> input((1u << 20) + 64, 0x5a);
std::vector<CK_BYTE> output((1u << 20) + 64);
CK_BYTE iv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Runs `operation` (init and single-part call over n input bytes; true when
// both succeed) once per iteration; a failure ends the run with `failure`.
template <typename Operation>
void run_operation(benchmark::State& state, std::size_t n, const char* failure, Operation operation) {
  for (auto _ : state) {
    if (!operation()) {
      state.SkipWithError(failure);
      break;
    }
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

void digest_sha256(benchmark::State& state, subject* s, std::size_t n) {
  auto& f = s->module->f();
  const CK_SESSION_HANDLE h = s->module->session();
  CK_MECHANISM m{CKM_SHA256, nullptr, 0};
  run_operation(state, n, "digest failed", [&] {
    CK_ULONG len = 32;
    return f.C_DigestInit(h, &m) == CKR_OK && f.C_Digest(h, input.data(), n, output.data(), &len) == CKR_OK;
  });
}

void encrypt_cbc(benchmark::State& state, subject* s, std::size_t n, CK_MECHANISM_TYPE type, CK_ULONG iv_len,
                 CK_OBJECT_HANDLE key) {
  auto& f = s->module->f();
  const CK_SESSION_HANDLE h = s->module->session();
  CK_MECHANISM m{type, iv, iv_len};
  run_operation(state, n, "encrypt failed", [&] {
    auto len = static_cast<CK_ULONG>(output.size());
    return f.C_EncryptInit(h, &m, key) == CKR_OK && f.C_Encrypt(h, input.data(), n, output.data(), &len) == CKR_OK;
  });
}

void hmac_sha256(benchmark::State& state, subject* s, std::size_t n) {
  auto& f = s->module->f();
  const CK_SESSION_HANDLE h = s->module->session();
  CK_MECHANISM m{CKM_SHA256_HMAC, nullptr, 0};
  run_operation(state, n, "sign failed", [&] {
    CK_ULONG len = 32;
    return f.C_SignInit(h, &m, s->hmac) == CKR_OK && f.C_Sign(h, input.data(), n, output.data(), &len) == CKR_OK;
  });
}

// SoftHSM2 with a private configuration and token directory, made afresh.
subject softhsm2() {
  namespace fs = std::filesystem;
  const fs::path dir = fs::path(VT_BENCH_DIR) / "softhsm2";
  fs::remove_all(dir);
  fs::create_directories(dir / "tokens");
  const fs::path conf = dir / "softhsm2.conf";
  std::ofstream(conf) << "directories.tokendir = " << (dir / "tokens").string()
                      << "\nobjectstore.backend = file\nlog.level = ERROR\nslots.removable = false\n";
  setenv("SOFTHSM2_CONF", conf.c_str(), 1);

  subject s;
  s.module = std::make_unique<loaded_module>("SoftHSM2", "/usr/lib/softhsm/libsofthsm2.so");
  auto& m = *s.module;
  std::string so_pin = "12345678", user_pin = "123456";
  CK_UTF8CHAR label[32];
  std::fill(std::begin(label), std::end(label), ' ');
  std::copy_n("bench", 5, label);
  const CK_SLOT_ID blank = m.slots(false).at(0);
  m.check(m.f().C_InitToken(blank, reinterpret_cast<CK_UTF8CHAR*>(so_pin.data()),
                            static_cast<CK_ULONG>(so_pin.size()), label),
          "C_InitToken");
  // SoftHSM2 gives an initialised token a slot of its own.
  const CK_SLOT_ID slot = m.slots(true).at(0);
  m.open_session(slot);
  m.check(m.f().C_Login(m.session(), CKU_SO, reinterpret_cast<CK_UTF8CHAR*>(so_pin.data()),
                        static_cast<CK_ULONG>(so_pin.size())),
          "C_Login SO");
  m.check(m.f().C_InitPIN(m.session(), reinterpret_cast<CK_UTF8CHAR*>(user_pin.data()),
                          static_cast<CK_ULONG>(user_pin.size())),
          "C_InitPIN");
  m.check(m.f().C_Logout(m.session()), "C_Logout");
  m.login_user(user_pin);
  s.aes = m.generate_key(CKM_AES_KEY_GEN, 32, CKA_ENCRYPT);
  s.des3 = m.generate_key(CKM_DES3_KEY_GEN, 0, CKA_ENCRYPT);
  s.hmac = m.generate_key(CKM_GENERIC_SECRET_KEY_GEN, 32, CKA_SIGN);
  return s;
}

// This module on a simulated token in the in-process PC/SC front end.
subject vantoriaa() {
  vtsim::reset_all();
  const std::string reader = "KorvexCryptoFIPS Token A 00 00";
  vtsim::add_reader(reader);
  vtsim::insert_card(reader, vtsim::token::create({}));

  subject s;
  s.module = std::make_unique<loaded_module>("vantoriaa", VT_SIM_MODULE);
  auto& m = *s.module;
  m.open_session(m.slots(true).at(0));
  s.aes = m.generate_key(CKM_AES_KEY_GEN, 32, CKA_ENCRYPT);
  s.des3 = m.generate_key(CKM_DES3_KEY_GEN, 0, CKA_ENCRYPT);
  // HMAC keys are any secret value the key may sign with.
  s.hmac = m.generate_key(CKM_AES_KEY_GEN, 32, CKA_SIGN);
  return s;
}

struct figure {
  double bytes_per_second = 0;
  bool failed = false;
};

// Keeps the console output and collects the figures for the table.
class collecting_reporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& r : runs) {
      figure& fig = figures[r.run_name.function_name];
      fig.failed = r.error_occurred;
      if (auto it = r.counters.find("bytes_per_second"); it != r.counters.end()) fig.bytes_per_second = it->second;
    }
  }
  std::map<std::string, figure> figures;
};

std::string size_name(std::size_t n) { return n >= (1u << 20) ? "1MiB" : std::to_string(n) + "B"; }

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  subject ours = vantoriaa();
  subject peer = softhsm2();

  struct operation {
    std::string name;
    std::function<void(benchmark::State&, subject*, std::size_t)> run;
  };
  const std::vector<operation> operations{
      {"C_Digest SHA-256", digest_sha256},
      {"C_Encrypt AES-256-CBC",
       [](benchmark::State& st, subject* s, std::size_t n) { encrypt_cbc(st, s, n, CKM_AES_CBC, 16, s->aes); }},
      {"C_Sign HMAC-SHA-256", hmac_sha256},
      {"C_Encrypt 3DES-CBC",
       [](benchmark::State& st, subject* s, std::size_t n) { encrypt_cbc(st, s, n, CKM_DES3_CBC, 8, s->des3); }},
  };
  const std::vector<std::pair<std::string, subject*>> subjects{{"vantoriaa", &ours}, {"SoftHSM2", &peer}};
  for (const auto& op : operations)
    for (std::size_t n : sizes)
      for (const auto& [who, s] : subjects) {
        auto run = op.run;
        auto* target = s;
        benchmark::RegisterBenchmark((op.name + "/" + size_name(n) + "/" + who).c_str(),
                                     [run, target, n](benchmark::State& st) { run(st, target, n); })
            ->MinTime(0.3);
      }

  collecting_reporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);

  std::printf("\n%-24s %6s %14s %14s %7s\n", "operation", "size", "vantoriaa", "SoftHSM2", "ratio");
  for (const auto& op : operations)
    for (std::size_t n : sizes) {
      const auto& a = reporter.figures[op.name + "/" + size_name(n) + "/vantoriaa"];
      const auto& b = reporter.figures[op.name + "/" + size_name(n) + "/SoftHSM2"];
      auto mib = [](const figure& f) { return f.failed ? -1.0 : f.bytes_per_second / (1024.0 * 1024.0); };
      std::printf("%-24s %6s %10.1f MiB/s %8.1f MiB/s %6.2fx\n", op.name.c_str(), size_name(n).c_str(), mib(a),
                  mib(b), b.bytes_per_second > 0 ? a.bytes_per_second / b.bytes_per_second : 0.0);
    }
  benchmark::Shutdown();
  return 0;
}
