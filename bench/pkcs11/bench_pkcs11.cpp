// This module beside SoftHSM2 through the PKCS#11 interface, both loaded in
// this process (make bench). The rows run interleaved and repeated with
// their outputs checked against OpenSSL first (rows.h); a second process run
// with glibc's memory tunables repeats them; the card exchanges of our calls
// are counted on the simulated token. The tables go to the console and to
// build/bench/report.md, the ratios to build/bench/ratios.svg.
//
//   bench_pkcs11 [--repeats N] [--turns T] [--batch-ms M] [--only TEXT]
//   bench_pkcs11 --child FILE ...   (the tunables run: measure, write FILE)
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "bench/pkcs11/card_exchanges.h"
#include "bench/pkcs11/report.h"
#include "bench/pkcs11/rows.h"
#include "bench/pkcs11/subjects.h"

// The POSIX process environment; tunables_run copies it into the second process's environment.
extern char** environ;

namespace {

using namespace vt::bench;
namespace fs = std::filesystem;

// Keeps freed memory in the process and serves 1 MiB buffers from the heap:
// what an allocation costs SoftHSM2 (and us) goes away.
constexpr char glibc_tunables[] =
    "glibc.malloc.mmap_threshold=33554432:glibc.malloc.trim_threshold=1073741824:glibc.malloc.top_pad=67108864";
// main stops with status 2 when no file exists at this path, before either module is loaded.
constexpr char softhsm2_module[] = "/usr/lib/softhsm/libsofthsm2.so";

// Command-line settings. Each run uses 21 repeats of 5 turns in 2 ms batches unless the flags say
// otherwise.
struct options {
  int repeats = 21;
  int turns = 5;
  int batch_ms = 2;
  // A substring of row names; when it is empty, every row is measured.
  std::string only;
  std::string child_output;  // set in the tunables run
};

// Walks argv once, and value() consumes the following argument, so "--repeats 9" sets 9 and skips
// past the "9". atoi gives 0 for text that is not a number, and the std::max floors then apply:
// "--repeats x" becomes 3, and turns and batch-ms become 1. A flag with no value, or an unknown
// flag, exits with status 2.
options parse(int argc, char** argv) {
  options o;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    auto value = [&]() -> std::string {
      if (i + 1 >= argc) {
        std::fprintf(stderr, "%s needs a value\n", a.c_str());
        std::exit(2);
      }
      return argv[++i];
    };
    if (a == "--repeats") o.repeats = std::max(3, std::atoi(value().c_str()));
    else if (a == "--turns") o.turns = std::max(1, std::atoi(value().c_str()));
    else if (a == "--batch-ms") o.batch_ms = std::max(1, std::atoi(value().c_str()));
    else if (a == "--only") o.only = value();
    else if (a == "--child") o.child_output = value();
    else {
      std::fprintf(stderr, "usage: %s [--repeats N] [--turns T] [--batch-ms M] [--only TEXT]\n", argv[0]);
      std::exit(2);
    }
  }
  return o;
}

// Measures every row from all_rows() in its listed order with one shared plan, leaving out rows
// whose name lacks o.only. batch_ms is turned into seconds, so 2 becomes 0.002. verbose prints
// each row's name to stderr as it starts.
std::vector<row_result> measure_all(subject& ours, subject& peer, const options& o, bool verbose) {
  plan how;
  how.repeats = o.repeats;
  how.turns = o.turns;
  how.batch_time = std::chrono::duration<double>(o.batch_ms / 1000.0);
  std::vector<row_result> results;
  for (const row& r : all_rows()) {
    if (!o.only.empty() && r.name.find(o.only) == std::string::npos) continue;
    // The byte count is added only for rows that have one, e.g. "  C_Digest SHA-512 1048576 B".
    if (verbose) std::fprintf(stderr, "  %s%s\n", r.name.c_str(), r.bytes ? (" " + std::to_string(r.bytes) + " B").c_str() : "");
    results.push_back(measure(r, ours, peer, how));
  }
  return results;
}

// The same measurement in a fresh process whose glibc keeps freed memory.
run tunables_run(const options& o) {
  // Runs this same executable again with --child and the current options, then waits for it and
  // reads back the rows it wrote. If the process cannot start, is killed, or exits nonzero, the
  // result has failure set and no rows.
  run result;
  result.title = "glibc tunables";
  const fs::path file = fs::path(VT_BENCH_DIR) / "tunables-run.tsv";
  // The old file is removed first, so any rows read afterwards come only from this child's write.
  fs::remove(file);
  std::vector<std::string> args{"bench_pkcs11", "--child", file.string(), "--repeats", std::to_string(o.repeats),
                                "--turns", std::to_string(o.turns), "--batch-ms", std::to_string(o.batch_ms)};
  if (!o.only.empty()) {
    args.push_back("--only");
    args.push_back(o.only);
  }
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  // GLIBC_TUNABLES comes first, and every inherited GLIBC_TUNABLES= entry (15 characters) is
  // dropped, so the child sees only this setting.
  std::vector<std::string> env{std::string("GLIBC_TUNABLES=") + glibc_tunables};
  for (char** e = environ; *e != nullptr; ++e)
    if (std::strncmp(*e, "GLIBC_TUNABLES=", 15) != 0) env.emplace_back(*e);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);

  pid_t pid = 0;
  // /proc/self/exe names the running binary on Linux, so the child is the same build.
  if (posix_spawn(&pid, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()) != 0) {
    result.failure = "could not start the second process";
    return result;
  }
  int status = 0;
  waitpid(pid, &status, 0);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    result.failure = "the second process failed";
    return result;
  }
  std::ifstream in(file);
  std::stringstream text;
  text << in.rdbuf();
  result.rows = deserialise(text.str());
  return result;
}

// Counts the lines in /proc/cpuinfo that begin with "model name" as cores, and keeps the text
// after ": " on the last such line. With no such line it gives "unknown, 0 cores".
std::string processor() {
  std::ifstream cpuinfo("/proc/cpuinfo");
  std::string line;
  int cores = 0;
  std::string model = "unknown";
  while (std::getline(cpuinfo, line)) {
    if (line.rfind("model name", 0) == 0) {
      ++cores;
      model = line.substr(line.find(':') + 2);
    }
  }
  return model + ", " + std::to_string(cores) + " cores";
}

// Reads the first three fields of /proc/loadavg, which are the 1, 5 and 15 minute averages.
std::string load_average() {
  std::ifstream in("/proc/loadavg");
  std::string one, five, fifteen;
  in >> one >> five >> fifteen;
  return one + " " + five + " " + fifteen;
}

// Gives local time as "YYYY-MM-DD HH:MM", 16 characters, which fits the 32-byte buffer.
std::string today() {
  const std::time_t now = std::time(nullptr);
  char b[32];
  std::strftime(b, sizeof b, "%Y-%m-%d %H:%M", std::localtime(&now));
  return b;
}

}  // namespace

// One binary serves both roles. In child mode it measures the rows, writes them as TSV and returns
// before the lookup scaling, the second run, the card counts and the reports.
int main(int argc, char** argv) {
  const options o = parse(argc, argv);
  const bool child = !o.child_output.empty();
  fs::create_directories(VT_BENCH_DIR);
  if (!fs::exists(softhsm2_module)) {
    std::fprintf(stderr, "SoftHSM2 is not installed (%s); make deps installs it\n", softhsm2_module);
    return 2;
  }

  const std::string load_before = load_average();
  subject ours = make_vantoriaa(VT_SIM_MODULE);
  // The child is given its own SoftHSM2 directory under VT_BENCH_DIR, apart from the parent's.
  subject peer = make_softhsm2(softhsm2_module, fs::path(VT_BENCH_DIR) / (child ? "softhsm2-tunables" : "softhsm2"));

  if (!child) std::fprintf(stderr, "measuring (%d repeats, interleaved):\n", o.repeats);
  run plain;
  plain.title = "default";
  plain.rows = measure_all(ours, peer, o, !child);
  if (child) {
    std::ofstream(o.child_output) << serialise(plain.rows);
    return 0;
  }

  plan lookup_plan;
  lookup_plan.repeats = o.repeats;
  lookup_plan.turns = o.turns;
  lookup_plan.batch_time = std::chrono::duration<double>(o.batch_ms / 1000.0);
  std::fprintf(stderr, "  C_GetAttributeValue, 5000 objects beside 100\n");
  // Times C_GetAttributeValue with 100 and with 5000 objects. check_targets then requires the
  // larger case to stay within 10% of the smaller.
  const scaling_result lookups = measure_lookup_scaling(ours, 100, 5000, lookup_plan);
  std::fprintf(stderr, "measuring again in a process with GLIBC_TUNABLES=%s\n", glibc_tunables);
  const run tuned = tunables_run(o);
  // This comes after every timing because it finalizes and re-initializes our module, taking the
  // subject's session and keys with it.
  const std::vector<exchange_count> exchanges = count_card_exchanges(ours);
  const std::vector<target_check> targets = check_targets(plain, tuned, lookups);

  conditions c;
  c.processor = processor();
  c.date = today();
  c.repeats = o.repeats;
  c.turns = o.turns;
  c.batch_seconds = o.batch_ms / 1000.0;
  c.tunables = glibc_tunables;
  // The load is sampled before the modules load and again here, after all measuring.
  c.load = load_before + " before, " + load_average() + " after";
  const fs::path dir(VT_BENCH_DIR);
  std::ofstream(dir / "report.md") << markdown_report(plain, tuned, exchanges, targets, c);
  std::ofstream(dir / "ratios.svg") << ratio_chart_svg(plain, tuned);

  std::cout << console_table(plain, tuned, targets) << "\ncard exchanges per call:\n";
  for (const exchange_count& e : exchanges)
    std::cout << "  " << e.call << ": " << (e.exchanges ? std::to_string(*e.exchanges) : e.note) << "\n";
  std::cout << "\nwritten: " << (dir / "report.md").string() << ", " << (dir / "ratios.svg").string() << "\n";

  // The exit status is 0 only when the tuned run finished and no row of either run failed. Missed
  // targets do not change it.
  bool outputs_right = tuned.failure.empty();
  for (const auto& r : plain.rows) outputs_right = outputs_right && r.failure.empty();
  for (const auto& r : tuned.rows) outputs_right = outputs_right && r.failure.empty();
  return outputs_right ? 0 : 1;
}
