// lock_segment: the System V shared-memory segment that holds one named
// mutex's words, found by the mutex name.
//
// System V rather than a shared-memory file: a segment has a fixed size
// (nobody can truncate it under a process that has it attached), its
// permissions are not masked by the umask, and only its creator or root may
// remove it. The segment holds nothing but plain integers, so whatever
// another account writes there is just a value to us.
//
// The key of a name is FNV-1a (32-bit) over the name's bytes; should that key
// hold a segment that is not this name's (too small, unreadable or tagged
// for another name), the next of a few candidate keys is tried: key + 1,
// key + 2, ... (IPC_PRIVATE skipped). A segment is claimed for a name by
// writing the name's 64-bit FNV-1a tag into its first word, which a fresh
// (zeroed) segment lets the first opener do.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string_view>

namespace vt::platform::posix {

// The words of one mutex, as they lie in the segment. Only ever accessed
// atomically; any value in them is possible.
struct lock_words {
  std::uint64_t tag;    // FNV-1a (64-bit) of the mutex name; 0 in a fresh segment
  std::uint64_t owner;  // low half: the futex word (owner thread id | waiters bit); high half: owner process id
};

class lock_segment {
 public:
  lock_segment() = default;
  ~lock_segment();  // detaches
  lock_segment(const lock_segment&) = delete;
  lock_segment& operator=(const lock_segment&) = delete;

  // Attaches this name's segment, creating it (mode 0666) when none exists;
  // false when none of the candidate keys gives a usable one.
  bool attach(std::string_view name);
  [[nodiscard]] lock_words* words() const noexcept { return words_; }

  // Marks this name's segment for removal (it goes with its last user);
  // false when there is none or this account may not remove it.
  static bool remove(std::string_view name) noexcept;

  // The candidate key number `index` of a name (index 0: the first).
  static key_t key(std::string_view name, unsigned index) noexcept;
  static std::uint64_t tag(std::string_view name) noexcept;

  static constexpr unsigned candidates = 8;

 private:
  lock_words* words_ = nullptr;
};

}  // namespace vt::platform::posix
