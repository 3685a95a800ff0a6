#include "platform/posix/lock_segment.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <atomic>
#include <cerrno>

namespace vt::platform::posix {
namespace {

// Reads the tag of a candidate segment, claiming a fresh one for `tag`;
// true when the segment is (now) this name's.
bool claim(lock_words* words, std::uint64_t tag) {
  std::atomic_ref<std::uint64_t> word(words->tag);
  std::uint64_t seen = 0;
  return word.compare_exchange_strong(seen, tag, std::memory_order_acq_rel) || seen == tag;
}

lock_words* attach_id(int id) {
  void* p = shmat(id, nullptr, 0);
  return p == reinterpret_cast<void*>(-1) ? nullptr : static_cast<lock_words*>(p);
}

}  // namespace

key_t lock_segment::key(std::string_view name, unsigned index) noexcept {
  std::uint32_t hash = 0x811c9dc5u;  // FNV-1a, 32-bit
  for (unsigned char c : name) hash = (hash ^ c) * 0x01000193u;
  auto k = static_cast<key_t>(hash + index);
  // IPC_PRIVATE would make a new segment on every call.
  if (k == IPC_PRIVATE) k = static_cast<key_t>(hash + index + candidates);
  return k;
}

std::uint64_t lock_segment::tag(std::string_view name) noexcept {
  std::uint64_t hash = 0xcbf29ce484222325ULL;  // FNV-1a, 64-bit
  for (unsigned char c : name) hash = (hash ^ c) * 0x100000001b3ULL;
  return hash == 0 ? 1 : hash;  // 0 marks a fresh segment
}

lock_segment::~lock_segment() {
  if (words_ != nullptr) shmdt(words_);
}

bool lock_segment::attach(std::string_view name) {
  const std::uint64_t mine = tag(name);
  for (unsigned i = 0; i < candidates; ++i) {
    // An existing segment smaller than the words fails with EINVAL; one this
    // account may not use with EACCES: both belong to someone else.
    const int id = shmget(key(name, i), sizeof(lock_words), IPC_CREAT | 0666);
    if (id < 0) {
      if (errno == EINVAL || errno == EACCES) continue;
      return false;
    }
    lock_words* words = attach_id(id);
    if (words == nullptr) continue;
    if (claim(words, mine)) {
      words_ = words;
      return true;
    }
    shmdt(words);
  }
  return false;
}

bool lock_segment::remove(std::string_view name) noexcept {
  const std::uint64_t mine = tag(name);
  for (unsigned i = 0; i < candidates; ++i) {
    const int id = shmget(key(name, i), 0, 0);
    if (id < 0) continue;
    lock_words* words = attach_id(id);
    if (words == nullptr) continue;
    const bool ours = std::atomic_ref<std::uint64_t>(words->tag).load() == mine;
    shmdt(words);
    if (ours) return shmctl(id, IPC_RMID, nullptr) == 0;
  }
  return false;
}

}  // namespace vt::platform::posix
