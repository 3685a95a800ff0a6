// POSIX side of named_mutex: a robust, recursive, process-shared pthread
// mutex in a shared-memory record every local account can open.
#include "platform/named_mutex.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <ctime>
#include <map>
#include <mutex>
#include <thread>

namespace vt::platform {
namespace {

// The shared record. Its first word tells openers how far the mutex has been
// set up: shared memory starts zeroed (stage fresh); the process that moves it
// to `initialising` (and records its pid there) sets the mutex up and then
// publishes `ready`. A process that died half-way leaves its pid behind, so a
// later opener can take the set-up over instead of waiting forever.
struct shared_record {
  std::atomic<std::uint64_t> init;
  pthread_mutex_t mutex;
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);

constexpr std::uint64_t stage_fresh = 0;
constexpr std::uint64_t stage_initialising = 1;
constexpr std::uint64_t stage_ready = 2;
constexpr std::uint64_t stage_mask = 3;

std::uint64_t initialising_by_me() {
  return (static_cast<std::uint64_t>(getpid()) << 2) | stage_initialising;
}

bool process_gone(std::uint64_t word) {
  auto pid = static_cast<pid_t>(word >> 2);
  return pid > 0 && kill(pid, 0) == -1 && errno == ESRCH;
}

bool set_up_mutex(pthread_mutex_t* m) {
  pthread_mutexattr_t attr;
  if (pthread_mutexattr_init(&attr) != 0) return false;
  bool ok = pthread_mutexattr_setpshared(&attr, PTHREAD_PROCESS_SHARED) == 0 &&
            pthread_mutexattr_setrobust(&attr, PTHREAD_MUTEX_ROBUST) == 0 &&
            pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE) == 0 &&
            pthread_mutex_init(m, &attr) == 0;
  pthread_mutexattr_destroy(&attr);
  return ok;
}

// Brings the record to `ready`; false when that did not happen within a few
// seconds (set-up takes microseconds, so something is badly wrong).
bool ensure_ready(shared_record* rec) {
  for (int round = 0; round < 5000; ++round) {
    std::uint64_t word = rec->init.load(std::memory_order_acquire);
    std::uint64_t stage = word & stage_mask;
    if (stage == stage_ready) return true;
    bool mine = (stage == stage_fresh || (stage == stage_initialising && process_gone(word))) &&
                rec->init.compare_exchange_strong(word, initialising_by_me(),
                                                  std::memory_order_acq_rel);
    if (mine) {
      if (!set_up_mutex(&rec->mutex)) {
        rec->init.store(stage_fresh, std::memory_order_release);
        return false;
      }
      rec->init.store(stage_ready, std::memory_order_release);
      return true;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// Opens the shared memory, creating it readable and writable for everyone.
int open_shared(const std::string& shm) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0666);
    if (fd >= 0) {
      // The creation mode went through the umask; set the intended one.
      if (fchmod(fd, 0666) != 0) {
        close(fd);
        return -1;
      }
      return fd;
    }
    if (errno != EEXIST) return -1;
    fd = shm_open(shm.c_str(), O_RDWR, 0);
    if (fd >= 0 || errno != ENOENT) return fd;
    // Removed between the two calls: try again.
  }
  return -1;
}

wait_result result_of(int rc, pthread_mutex_t* m) {
  switch (rc) {
    case 0:
      return wait_result::acquired;
    case EOWNERDEAD:
      // We own it now; make it usable again, as Windows does for an abandoned mutex.
      return pthread_mutex_consistent(m) == 0 ? wait_result::abandoned : wait_result::failed;
    case ETIMEDOUT:
    case EBUSY:
      return wait_result::timeout;
    default:
      return wait_result::failed;
  }
}


// One mapping per record and process, kept until the process ends. The
// kernel finds the mutexes a dying thread holds by their addresses: a
// mapping removed while its mutex is held would keep that hold alive forever,
// and two mappings of one mutex in one thread would confuse the bookkeeping.
class mapping_registry {
 public:
  shared_record* open(const std::string& shm) {
    std::lock_guard lock(m_);
    auto it = records_.find(shm);
    if (it != records_.end()) return it->second;
    shared_record* rec = map_record(shm);
    if (rec) records_.emplace(shm, rec);
    return rec;
  }
  void forget(const std::string& shm) {
    std::lock_guard lock(m_);
    records_.erase(shm);  // stays mapped: handles may still use it
  }

 private:
  static shared_record* map_record(const std::string& shm) {
    int fd = open_shared(shm);
    if (fd < 0) return nullptr;
    struct stat st {};
    bool sized = fstat(fd, &st) == 0 &&
                 (st.st_size >= static_cast<off_t>(sizeof(shared_record)) ||
                  ftruncate(fd, sizeof(shared_record)) == 0);  // zero-filled: stage fresh
    void* p = sized ? mmap(nullptr, sizeof(shared_record), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)
                    : MAP_FAILED;
    close(fd);
    if (p == MAP_FAILED) return nullptr;
    auto* rec = static_cast<shared_record*>(p);
    if (!ensure_ready(rec)) {
      munmap(p, sizeof(shared_record));
      return nullptr;
    }
    return rec;
  }

  std::mutex m_;
  std::map<std::string, shared_record*> records_;
};

mapping_registry& registry() {
  static mapping_registry r;  // handles keep their records when it goes at exit
  return r;
}

}  // namespace

struct named_mutex::impl {
  shared_record* rec = nullptr;
};

std::string named_mutex::system_name(std::string_view name) {
  // Characters a shared-memory name may not hold become '_'; a hash of the
  // full name keeps names apart that differ only in such characters.
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a
  for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ULL;
  std::string out = "/vt.";
  for (char c : name.substr(0, 200)) {
    bool keep = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '.' || c == '-' || c == '_';
    out += keep ? c : '_';
  }
  static constexpr char hex[] = "0123456789abcdef";
  out += '.';
  for (int shift = 60; shift >= 0; shift -= 4) out += hex[(hash >> shift) & 0xF];
  return out;
}

named_mutex::named_mutex(std::string_view name) : impl_(std::make_unique<impl>()) {
  impl_->rec = registry().open(system_name(name));
}

named_mutex::~named_mutex() = default;

bool named_mutex::is_open() const noexcept { return impl_->rec != nullptr; }

wait_result named_mutex::wait() noexcept {
  if (!impl_->rec) return wait_result::failed;
  return result_of(pthread_mutex_lock(&impl_->rec->mutex), &impl_->rec->mutex);
}

wait_result named_mutex::wait(std::chrono::milliseconds timeout) noexcept {
  if (!impl_->rec) return wait_result::failed;
  pthread_mutex_t* m = &impl_->rec->mutex;
  if (timeout.count() <= 0) return result_of(pthread_mutex_trylock(m), m);
  timespec deadline{};
  clock_gettime(CLOCK_MONOTONIC, &deadline);
  auto ms = timeout.count();
  deadline.tv_sec += static_cast<time_t>(ms / 1000);
  deadline.tv_nsec += static_cast<long>((ms % 1000) * 1000000);
  if (deadline.tv_nsec >= 1000000000L) {
    deadline.tv_sec += 1;
    deadline.tv_nsec -= 1000000000L;
  }
  return result_of(pthread_mutex_clocklock(m, CLOCK_MONOTONIC, &deadline), m);
}

bool named_mutex::release() noexcept {
  return impl_->rec && pthread_mutex_unlock(&impl_->rec->mutex) == 0;
}

bool named_mutex::remove(std::string_view name) noexcept {
  try {
    std::string shm = system_name(name);
    registry().forget(shm);
    return shm_unlink(shm.c_str()) == 0;
  } catch (...) {
    return false;
  }
}

}  // namespace vt::platform
