// POSIX side of named_mutex: a futex lock on two plain words in a System V
// segment every local account can attach (lock_segment.h).
//
// The owner word holds the owner's thread id and a waiters bit in its low
// half (the futex word) and the owner's process id in its high half, written
// together by one compare-and-swap, so a waiter never pairs a thread with the
// wrong process. Taking a free mutex and giving it back without waiters are
// one compare-and-swap each, no system call. Waiters sleep on the futex in
// slices; after a slice they ask the kernel whether the owner thread still
// lives and take an abandoned mutex over. Nothing in the segment is a pointer
// or a structure the C library follows, so a scribbled word can only make
// the lock misbehave, never this process.
#include "platform/named_mutex.h"

#include <linux/futex.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <map>
#include <memory>
#include <mutex>
#include <optional>

#include "platform/posix/lock_segment.h"
#include "platform/posix/thread_identity.h"

namespace vt::platform {
namespace {

using posix::lock_segment;
using posix::lock_words;

static_assert(std::endian::native == std::endian::little, "the futex word is the owner word's low half");

constexpr std::uint32_t waiters_bit = 0x80000000u;
constexpr std::uint32_t tid_mask = ~waiters_bit;
// How long a waiter sleeps before it looks for a dead owner.
constexpr std::int64_t slice_ns = 50'000'000;

std::uint32_t futex_value(std::uint64_t owner) { return static_cast<std::uint32_t>(owner); }
std::uint32_t tid_of(std::uint64_t owner) { return futex_value(owner) & tid_mask; }
std::uint32_t pid_of(std::uint64_t owner) { return static_cast<std::uint32_t>(owner >> 32); }
std::uint64_t owner_word(posix::thread_identity me) {
  return (static_cast<std::uint64_t>(me.pid) << 32) | me.tid;
}
bool held_by(std::uint64_t owner, posix::thread_identity me) {
  return tid_of(owner) == me.tid && pid_of(owner) == me.pid;
}

std::int64_t now_ns() {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1'000'000'000 + ts.tv_nsec;
}

// Sleeps while the futex word still reads `expected`, at most `ns`; true
// when the time ran out.
bool futex_wait(std::uint32_t* word, std::uint32_t expected, std::int64_t ns) {
  timespec ts{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
  // Not FUTEX_PRIVATE: waiters and wakers are in different processes.
  const long rc = syscall(SYS_futex, word, FUTEX_WAIT, expected, &ts, nullptr, 0);
  return rc == -1 && errno == ETIMEDOUT;
}

void futex_wake_one(std::uint32_t* word) { syscall(SYS_futex, word, FUTEX_WAKE, 1, nullptr, nullptr, 0); }

// One mutex as this process sees it: the attached words, and how often the
// owning thread holds it (only that thread touches the count).
class local_mutex {
 public:
  bool attach(std::string_view name) { return segment_.attach(name); }

  wait_result lock(std::optional<std::int64_t> deadline) noexcept {
    const posix::thread_identity me = posix::current_thread();
    std::uint64_t seen = 0;
    if (owner().compare_exchange_strong(seen, owner_word(me), std::memory_order_acquire,
                                        std::memory_order_relaxed)) {
      holds_ = 1;
      return wait_result::acquired;
    }
    if (held_by(seen, me)) {
      // A count of 0 here means the word names us without our knowing (it
      // was written from outside): take it as a first hold.
      holds_ = holds_ == 0 ? 1 : holds_ + 1;
      return wait_result::acquired;
    }
    return lock_contended(me, deadline);
  }

  bool release(bool& waiters) noexcept {
    waiters = false;
    const posix::thread_identity me = posix::current_thread();
    std::uint64_t seen = owner().load(std::memory_order_relaxed);
    if (!held_by(seen, me) || holds_ == 0) return false;
    if (--holds_ > 0) return true;
    while (!owner().compare_exchange_weak(seen, 0, std::memory_order_release, std::memory_order_relaxed)) {
      if (!held_by(seen, me)) return true;  // taken from us from outside: nothing left to give back
    }
    if (futex_value(seen) & waiters_bit) {
      futex_wake_one(futex_word());
      waiters = true;
    }
    return true;
  }

 private:
  std::atomic_ref<std::uint64_t> owner() const noexcept { return std::atomic_ref(segment_.words()->owner); }
  std::uint32_t* futex_word() const noexcept {
    return reinterpret_cast<std::uint32_t*>(&segment_.words()->owner);
  }

  // Takes a free or abandoned mutex, else sleeps on the futex. A thread that
  // had to wait takes the mutex with the waiters bit set: others may still
  // be asleep behind it, and its release must wake them.
  wait_result lock_contended(posix::thread_identity me, std::optional<std::int64_t> deadline) noexcept {
    const std::uint64_t mine = owner_word(me) | waiters_bit;
    // A try (no time left) looks for a dead owner at once; a wait does so
    // after each slice it slept through.
    bool look_for_dead_owner = deadline && *deadline <= now_ns();
    for (;;) {
      std::uint64_t seen = owner().load(std::memory_order_relaxed);
      if (tid_of(seen) == 0) {
        if (owner().compare_exchange_weak(seen, mine, std::memory_order_acquire, std::memory_order_relaxed)) {
          holds_ = 1;
          return wait_result::acquired;
        }
        continue;
      }
      if (look_for_dead_owner && posix::thread_gone(pid_of(seen), tid_of(seen))) {
        if (owner().compare_exchange_strong(seen, mine, std::memory_order_acquire, std::memory_order_relaxed)) {
          holds_ = 1;
          return wait_result::abandoned;
        }
        continue;
      }
      look_for_dead_owner = false;
      std::int64_t sleep = slice_ns;
      if (deadline) {
        const std::int64_t left = *deadline - now_ns();
        if (left <= 0) return wait_result::timeout;
        sleep = std::min(sleep, left);
      }
      if ((futex_value(seen) & waiters_bit) == 0) {
        const std::uint64_t flagged = seen | waiters_bit;
        if (!owner().compare_exchange_weak(seen, flagged, std::memory_order_relaxed)) continue;
        seen = flagged;
      }
      look_for_dead_owner = futex_wait(futex_word(), futex_value(seen), sleep);
    }
  }

  lock_segment segment_;
  std::uint32_t holds_ = 0;
};

// One local_mutex per name and process, shared by every handle of that name,
// so the recursion count is the thread's whatever handle it uses. Entries
// live while a handle or the registry has them; remove() drops the
// registry's, so the next opener attaches the fresh segment.
class mutex_registry {
 public:
  mutex_registry() noexcept {
    // A fork while another thread holds the registry lock would leave the
    // child's copy locked forever.
    pthread_atfork([] { registry().m_.lock(); }, [] { registry().m_.unlock(); },
                   [] { registry().m_.unlock(); });
  }

  std::shared_ptr<local_mutex> open(std::string_view name) {
    std::lock_guard lock(m_);
    const std::string key(name);
    if (auto it = mutexes_.find(key); it != mutexes_.end()) return it->second;
    auto m = std::make_shared<local_mutex>();
    if (!m->attach(name)) return nullptr;
    mutexes_.emplace(key, m);
    return m;
  }

  void forget(std::string_view name) {
    std::lock_guard lock(m_);
    mutexes_.erase(std::string(name));
  }

  static mutex_registry& registry() {
    static mutex_registry r;
    return r;
  }

 private:
  std::mutex m_;
  std::map<std::string, std::shared_ptr<local_mutex>> mutexes_;
};

}  // namespace

struct named_mutex::impl {
  std::shared_ptr<local_mutex> mutex;
};

std::string named_mutex::system_name(std::string_view name) {
  char key[16];
  std::snprintf(key, sizeof key, "0x%08x", static_cast<unsigned>(lock_segment::key(name, 0)));
  return key;
}

named_mutex::named_mutex(std::string_view name) : impl_(std::make_unique<impl>()) {
  impl_->mutex = mutex_registry::registry().open(name);
}

named_mutex::~named_mutex() = default;

bool named_mutex::is_open() const noexcept { return impl_->mutex != nullptr; }

wait_result named_mutex::wait() noexcept {
  if (!impl_->mutex) return wait_result::failed;
  return impl_->mutex->lock(std::nullopt);
}

wait_result named_mutex::wait(std::chrono::milliseconds timeout) noexcept {
  if (!impl_->mutex) return wait_result::failed;
  const std::int64_t ms = timeout.count() <= 0 ? 0 : timeout.count();
  constexpr std::int64_t century_ms = 100LL * 365 * 24 * 3600 * 1000;
  if (ms >= century_ms) return impl_->mutex->lock(std::nullopt);
  return impl_->mutex->lock(now_ns() + ms * 1'000'000);
}

bool named_mutex::release() noexcept {
  bool waiters = false;
  return release(waiters);
}

bool named_mutex::release(bool& waiters) noexcept {
  waiters = false;
  return impl_->mutex && impl_->mutex->release(waiters);
}

bool named_mutex::remove(std::string_view name) noexcept {
  try {
    mutex_registry::registry().forget(name);
  } catch (...) {
    return false;
  }
  return lock_segment::remove(name);
}

}  // namespace vt::platform
