// The library's default lock (one per process on POSIX) and the machine-wide
// named mutex (the default lock on Windows, and the per-reader lock),
// uncontended and contended:
// - lock plus release, interleaved with the same on a process-shared robust
//   recursive pthread mutex in shared memory (what the named mutex once
//   was), with and without an unconditional processor yield after every
//   release;
// - two threads taking turns at the default lock as fast as they can, with
//   its yield when a release leaves a waiter, and two processes taking turns
//   at the named mutex: each one's share of the turns and the longest run of
//   turns one side got in a row.
// Prints a table and writes build/bench/lock.md.
#include <pthread.h>
#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "bench/common/interleaved.h"
#include "platform/library_mutex.h"
#include "platform/named_mutex.h"

namespace {

using vt::platform::library_mutex;
using vt::platform::named_mutex;
using vt::platform::wait_result;

struct robust_mutex {
  pthread_mutex_t* m = nullptr;
  robust_mutex() {
    void* p = mmap(nullptr, sizeof(pthread_mutex_t), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    m = static_cast<pthread_mutex_t*>(p);
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED);
    pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
    pthread_mutex_init(m, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  ~robust_mutex() { munmap(m, sizeof(pthread_mutex_t)); }
};

// Two processes lock and release `name` until `turns` in all; per side, its
// turns and the longest run of turns in a row.
struct fairness {
  long turns[2] = {0, 0};
  long longest_run[2] = {0, 0};
  double seconds = 0;
};

fairness hammer(const std::string& name, long total) {
  struct shared {
    std::atomic<long> turns[2];
    std::atomic<long> longest[2];
    std::atomic<int> last;
    std::atomic<int> ready;
  };
  auto* s = static_cast<shared*>(mmap(nullptr, sizeof(shared), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  new (s) shared{};
  s->last = -1;
  pid_t pids[2];
  for (int side = 0; side < 2; ++side) {
    pids[side] = fork();
    if (pids[side] == 0) {
      named_mutex m(name);
      s->ready.fetch_add(1);
      while (s->ready.load() < 2) std::this_thread::yield();
      long run = 0;
      while (s->turns[0].load() + s->turns[1].load() < total) {
        if (m.wait() != wait_result::acquired) _exit(1);
        s->turns[side].fetch_add(1);
        run = s->last.exchange(side) == side ? run + 1 : 1;
        if (run > s->longest[side].load()) s->longest[side].store(run);
        bool waiters = false;
        m.release(waiters);
        if (waiters) std::this_thread::yield();  // as the library's default lock does
      }
      _exit(0);
    }
  }
  const auto start = std::chrono::steady_clock::now();
  for (pid_t pid : pids) waitpid(pid, nullptr, 0);
  fairness f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int side = 0; side < 2; ++side) {
    f.turns[side] = s->turns[side].load();
    f.longest_run[side] = s->longest[side].load();
  }
  munmap(s, sizeof(shared));
  return f;
}

// Two threads lock and release the default lock until `total` turns in all.
fairness hammer_threads(long total) {
  library_mutex m("Global\\vt bench default lock");
  std::atomic<long> turns[2] = {0, 0};
  std::atomic<long> longest[2] = {0, 0};
  std::atomic<int> last{-1};
  std::atomic<int> ready{0};
  auto side = [&](int me) {
    ready.fetch_add(1);
    while (ready.load() < 2) std::this_thread::yield();
    long run = 0;
    while (turns[0].load() + turns[1].load() < total) {
      if (m.wait() != wait_result::acquired) return;
      turns[me].fetch_add(1);
      run = last.exchange(me) == me ? run + 1 : 1;
      if (run > longest[me].load()) longest[me].store(run);
      bool waiters = false;
      m.release(waiters);
      if (waiters) std::this_thread::yield();  // as the library's default lock does
    }
  };
  const auto start = std::chrono::steady_clock::now();
  std::thread a(side, 0), b(side, 1);
  a.join();
  b.join();
  fairness f;
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  for (int i = 0; i < 2; ++i) {
    f.turns[i] = turns[i].load();
    f.longest_run[i] = longest[i].load();
  }
  return f;
}

}  // namespace

int main() {
  const std::string name = "Global\\vt bench lock " + std::to_string(getpid());
  named_mutex::remove(name);
  named_mutex ours(name);
  robust_mutex old;
  if (!ours.is_open()) {
    std::fprintf(stderr, "the named mutex does not open\n");
    return 1;
  }
  library_mutex default_lock("Global\\vt bench default lock");
  auto default_lock_release = [&] {
    bool waiters = false;
    return default_lock.wait() == wait_result::acquired && default_lock.release(waiters) && !waiters;
  };
  auto lock_release = [&] {
    bool waiters = false;
    return ours.wait() == wait_result::acquired && ours.release(waiters) && !waiters;
  };
  auto robust_lock_release = [&] { return pthread_mutex_lock(old.m) == 0 && pthread_mutex_unlock(old.m) == 0; };
  auto robust_with_yield = [&] {
    const bool ok = robust_lock_release();
    std::this_thread::yield();
    return ok;
  };
  std::vector<vt::bench::side> sides{{"named mutex (futex words)", lock_release, {}, {}},
                                     {"default lock (this process's robust recursive mutex)", default_lock_release, {}, {}},
                                     {"robust pthread mutex, process-shared", robust_lock_release, {}, {}},
                                     {"robust pthread mutex, process-shared + yield", robust_with_yield, {}, {}}};
  vt::bench::plan how;
  how.repeats = 21;
  how.turns = 5;
  how.batch_time = std::chrono::duration<double>(0.002);
  const vt::bench::measurement m = vt::bench::run_interleaved(sides, how);
  if (!m.ok()) {
    std::fprintf(stderr, "%s\n", m.failure.c_str());
    return 1;
  }

  std::ostringstream md;
  md << "# The default lock and the machine-wide mutex\n\nUncontended lock + release, interleaved, " << how.repeats
     << " repeats (median, min–max):\n\n| mutex | ns per lock + release | its time / the named mutex's |\n|---|---|---|\n";
  for (std::size_t i = 0; i < sides.size(); ++i) {
    const auto t = m.time(i);
    const auto r = m.ratio(i, 0);
    char line[256];
    std::snprintf(line, sizeof line, "| %s | %.0f (%.0f–%.0f) | %.2f× (%.2f–%.2f) |\n", sides[i].name.c_str(),
                  t.median * 1e9, t.min * 1e9, t.max * 1e9, r.median, r.min, r.max);
    md << line;
  }
  const fairness t = hammer_threads(400000);
  md << "\nTwo threads taking turns at the default lock as fast as they can (" << t.turns[0] + t.turns[1]
     << " turns in " << std::to_string(t.seconds).substr(0, 5) << " s): turns " << t.turns[0] << " and " << t.turns[1]
     << ", longest run of turns in a row " << t.longest_run[0] << " and " << t.longest_run[1] << ".\n";
  const fairness f = hammer(name, 400000);
  md << "\nTwo processes taking turns on the named mutex as fast as they can (" << f.turns[0] + f.turns[1]
     << " turns in " << std::to_string(f.seconds).substr(0, 5) << " s): turns " << f.turns[0] << " and " << f.turns[1]
     << ", longest run of turns in a row " << f.longest_run[0] << " and " << f.longest_run[1] << ".\n";
  named_mutex::remove(name);

  std::printf("%s", md.str().c_str());
  const std::filesystem::path dir(VT_BENCH_DIR);
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "lock.md") << md.str();
  return 0;
}
