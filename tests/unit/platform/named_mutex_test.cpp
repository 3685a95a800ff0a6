#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/ipc.h>
#include <sys/mman.h>
#include <sys/shm.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <future>
#include <string>
#include <thread>

namespace vt::platform {
namespace {

using namespace std::chrono_literals;

// A fresh, test-private mutex name; the record is removed afterwards.
class NamedMutexTest : public ::testing::Test {
 protected:
  void SetUp() override {
    name_ = "Global\\vt test " + std::to_string(getpid()) + " " +
            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    named_mutex::remove(name_);
  }
  void TearDown() override { named_mutex::remove(name_); }

  key_t first_key() const { return static_cast<key_t>(std::stoul(named_mutex::system_name(name_), nullptr, 16)); }
  // The segment the mutex of this name lives in (the first key, when nothing squats on it).
  int segment_id(const std::string& name) const {
    return shmget(static_cast<key_t>(std::stoul(named_mutex::system_name(name), nullptr, 16)), 0, 0);
  }
  // Writes the segment's owner word (after the name tag) as another account could.
  void write_owner(std::uint64_t value) const {
    auto* words = static_cast<std::uint64_t*>(shmat(segment_id(name_), nullptr, 0));
    ASSERT_NE(words, reinterpret_cast<std::uint64_t*>(-1));
    words[1] = value;
    shmdt(words);
  }
  // What a fresh process gets when it waits for the mutex (then releases it).
  wait_result child_wait(std::chrono::milliseconds timeout) const;

  std::string name_;
};

// Small pipe-based handshake between a test and its child process.
struct channel {
  int fds[2]{-1, -1};
  channel() { EXPECT_EQ(pipe(fds), 0); }
  ~channel() {
    close(fds[0]);
    close(fds[1]);
  }
  void send(char c) { ASSERT_EQ(write(fds[1], &c, 1), 1); }
  char receive() {
    char c = 0;
    return read(fds[0], &c, 1) == 1 ? c : '\0';
  }
};

int wait_child(pid_t pid) {
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

wait_result NamedMutexTest::child_wait(std::chrono::milliseconds timeout) const {
  pid_t pid = fork();
  if (pid == 0) {
    named_mutex m(name_);
    if (!m.is_open()) _exit(10);
    const wait_result r = m.wait(timeout);
    if (r == wait_result::acquired || r == wait_result::abandoned) m.release();
    _exit(static_cast<int>(r));
  }
  const int status = wait_child(pid);
  return WIFEXITED(status) && WEXITSTATUS(status) < 10 ? static_cast<wait_result>(WEXITSTATUS(status))
                                                       : wait_result::failed;
}

TEST_F(NamedMutexTest, IsRecursiveForItsOwnerAndExcludesOthers) {
  named_mutex m(name_);
  ASSERT_TRUE(m.is_open());
  ASSERT_EQ(m.wait(), wait_result::acquired);
  ASSERT_EQ(m.wait(0ms), wait_result::acquired);

  auto try_from_other_thread = [this] {
    named_mutex other(name_);
    auto r = other.wait(20ms);
    if (r == wait_result::acquired) other.release();
    return r;
  };
  EXPECT_EQ(std::async(std::launch::async, try_from_other_thread).get(), wait_result::timeout);
  EXPECT_TRUE(m.release());
  // Still held once: the other thread must still be kept out.
  EXPECT_EQ(std::async(std::launch::async, try_from_other_thread).get(), wait_result::timeout);
  EXPECT_TRUE(m.release());
  EXPECT_FALSE(m.release()) << "released more often than acquired";
  EXPECT_EQ(std::async(std::launch::async, try_from_other_thread).get(), wait_result::acquired);
}

TEST_F(NamedMutexTest, SecondProcessWaitsForTheOwner) {
  channel to_parent, to_child;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    named_mutex m(name_);
    bool ok = m.wait() == wait_result::acquired;
    to_parent.send(ok ? 'L' : 'F');
    to_child.receive();
    m.release();
    to_parent.send('R');
    _exit(0);
  }
  ASSERT_EQ(to_parent.receive(), 'L');
  named_mutex m(name_);
  EXPECT_EQ(m.wait(50ms), wait_result::timeout);
  to_child.send('G');
  ASSERT_EQ(to_parent.receive(), 'R');
  EXPECT_EQ(m.wait(5s), wait_result::acquired);
  m.release();
  EXPECT_EQ(WEXITSTATUS(wait_child(pid)), 0);
}

// However the owner ends while holding the mutex, the next waiter is told it
// was abandoned, owns it, and the mutex works normally afterwards.
TEST_F(NamedMutexTest, OwnerThatEndsHoldingLeavesItAbandoned) {
  enum class ending { killed, exited, thread_returned };
  for (ending how : {ending::killed, ending::exited, ending::thread_returned}) {
    SCOPED_TRACE(static_cast<int>(how));
    named_mutex::remove(name_);
    named_mutex m(name_);
    ASSERT_TRUE(m.is_open());
    if (how == ending::thread_returned) {
      std::thread([this] {
        named_mutex owner(name_);
        (void)owner.wait();
        (void)owner.wait();  // held twice: recursion must not survive the owner
      }).join();
    } else {
      channel to_parent;
      pid_t pid = fork();
      ASSERT_GE(pid, 0);
      if (pid == 0) {
        named_mutex owner(name_);
        (void)owner.wait();
        to_parent.send('L');
        if (how == ending::exited) _exit(0);
        pause();
        _exit(1);
      }
      ASSERT_EQ(to_parent.receive(), 'L');
      if (how == ending::killed) kill(pid, SIGKILL);
      wait_child(pid);
    }
    EXPECT_EQ(m.wait(5s), wait_result::abandoned);
    EXPECT_TRUE(m.release());
    EXPECT_FALSE(m.release());
    EXPECT_EQ(m.wait(5s), wait_result::acquired);
    EXPECT_TRUE(m.release());
  }
}

TEST_F(NamedMutexTest, EveryAccountMayOpenItWhateverTheUmask) {
  mode_t old = umask(077);
  named_mutex m(name_);
  umask(old);
  ASSERT_TRUE(m.is_open());
  const int id = segment_id(name_);
  ASSERT_GE(id, 0);
  shmid_ds info{};
  ASSERT_EQ(shmctl(id, IPC_STAT, &info), 0);
  EXPECT_EQ(info.shm_perm.mode & 0777, 0666u);
}

TEST_F(NamedMutexTest, NamesGetTheirOwnKeys) {
  EXPECT_NE(named_mutex::system_name("Global\\Reader A"), named_mutex::system_name("Global\\Reader_A"));
  EXPECT_NE(named_mutex::system_name("Global\\a/b"), named_mutex::system_name("Global\\a\\b"));
  EXPECT_EQ(named_mutex::system_name(std::string(1000, 'x')).size(), 10u);
}

// Whatever holds the name's first key (another program's segment, one too
// small, one tagged for another name) is left alone: the mutex lives at the
// next key, and every process finds it there.
TEST_F(NamedMutexTest, ForeignSegmentOnTheKeyIsSkipped) {
  struct squatter {
    const char* what;
    std::size_t size;
    std::uint64_t tag;
  };
  for (const squatter& s : {squatter{"too small", 4, 0}, squatter{"other name", 64, 0x1234567887654321}}) {
    SCOPED_TRACE(s.what);
    named_mutex::remove(name_);
    const int foreign = shmget(first_key(), s.size, IPC_CREAT | IPC_EXCL | 0600);
    ASSERT_GE(foreign, 0);
    if (s.tag != 0) {
      auto* words = static_cast<std::uint64_t*>(shmat(foreign, nullptr, 0));
      words[0] = s.tag;
      shmdt(words);
    }
    named_mutex m(name_);
    ASSERT_TRUE(m.is_open());
    ASSERT_EQ(m.wait(), wait_result::acquired);
    EXPECT_EQ(child_wait(50ms), wait_result::timeout) << "the child must find the same mutex";
    m.release();
    EXPECT_EQ(child_wait(5s), wait_result::acquired);
    shmctl(foreign, IPC_RMID, nullptr);
  }
}

// What another local account can do to the segment: it cannot shrink or
// truncate it; it can remove it, or write any value into its words. None of
// that may crash a locker or corrupt its memory: lockers go on working, at
// worst the mutex counts as abandoned or stays held (a denial of service).
TEST_F(NamedMutexTest, ScribbledOwnerWordCannotHurtALocker) {
  const std::uint64_t own = (static_cast<std::uint64_t>(getpid()) << 32) | static_cast<std::uint32_t>(gettid());
  struct scribble {
    const char* what;
    std::uint64_t owner;
    wait_result expected;
  };
  const scribble cases[] = {
      {"all ones", ~std::uint64_t{0}, wait_result::abandoned},
      {"thread that never existed", (std::uint64_t{0x7ffffff0} << 32) | 0x7ffffff0, wait_result::abandoned},
      {"no process id", 12345, wait_result::abandoned},
      {"waiters bit alone", 0x80000000u, wait_result::acquired},
      {"this very thread", own, wait_result::acquired},
      {"a live thread of another process", (std::uint64_t{1} << 32) | 1, wait_result::timeout},
  };
  for (const scribble& c : cases) {
    SCOPED_TRACE(c.what);
    named_mutex::remove(name_);
    named_mutex m(name_);
    ASSERT_TRUE(m.is_open());
    write_owner(c.owner);
    EXPECT_EQ(m.wait(300ms), c.expected);
    if (c.expected != wait_result::timeout) {
      EXPECT_TRUE(m.release());
      EXPECT_FALSE(m.release());
      EXPECT_EQ(child_wait(5s), wait_result::acquired);
    }
    write_owner(0);
    EXPECT_EQ(m.wait(1s), wait_result::acquired);
    EXPECT_TRUE(m.release());
  }
}

TEST_F(NamedMutexTest, RemovedSegmentStaysUsableForThoseAttached) {
  named_mutex m(name_);
  ASSERT_TRUE(m.is_open());
  ASSERT_EQ(shmctl(segment_id(name_), IPC_RMID, nullptr), 0);
  // The segment cannot grow or shrink: a larger request under its key fails.
  EXPECT_LT(shmget(first_key(), 1 << 20, 0), 0);
  ASSERT_EQ(m.wait(), wait_result::acquired);
  ASSERT_EQ(m.wait(0ms), wait_result::acquired);
  EXPECT_TRUE(m.release());
  EXPECT_TRUE(m.release());
  // The next opener makes a fresh segment under the name.
  EXPECT_EQ(child_wait(1s), wait_result::acquired);
}

// A forked child is a new process: it does not inherit its parent's holds,
// waits like anyone else, and gets the mutex once the parent lets go.
TEST_F(NamedMutexTest, ForkedChildDoesNotShareItsParentsHold) {
  named_mutex m(name_);
  ASSERT_EQ(m.wait(), wait_result::acquired);
  EXPECT_EQ(child_wait(50ms), wait_result::timeout);
  channel to_parent, to_child;
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    bool ok = m.wait(0ms) == wait_result::timeout && !m.release();
    to_parent.send(ok ? 'T' : 'F');
    to_child.receive();
    ok = m.wait(5s) == wait_result::acquired && m.release() && !m.release();
    _exit(ok ? 0 : 1);
  }
  EXPECT_EQ(to_parent.receive(), 'T');
  EXPECT_TRUE(m.release());
  to_child.send('G');
  EXPECT_EQ(WEXITSTATUS(wait_child(pid)), 0);
}

// Two processes that lock and release as fast as they can, releasing the way
// the library's default lock does (yield only when someone waits): each
// must get its share of turns while the other keeps hammering. A starved
// side never reaches its count; the guard then ends the test.
TEST_F(NamedMutexTest, TwoHammeringProcessesBothGetTurns) {
  constexpr long turns = 20000;
  auto* shared = static_cast<std::atomic<long>*>(
      mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  ASSERT_NE(shared, MAP_FAILED);
  std::atomic<long>* counts = new (shared) std::atomic<long>[2] {};
  pid_t pids[2];
  for (int side = 0; side < 2; ++side) {
    pids[side] = fork();
    ASSERT_GE(pids[side], 0);
    if (pids[side] == 0) {
      named_mutex m(name_);
      while (counts[0].load() < turns || counts[1].load() < turns) {
        if (m.wait() != wait_result::acquired) _exit(2);
        counts[side].fetch_add(1);
        bool waiters = false;
        m.release(waiters);
        if (waiters) std::this_thread::yield();
      }
      _exit(0);
    }
  }
  const auto guard = std::chrono::steady_clock::now() + 60s;
  int finished = 0;
  while (finished < 2 && std::chrono::steady_clock::now() < guard) {
    for (pid_t& pid : pids)
      if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == pid) {
        pid = 0;
        ++finished;
      }
    std::this_thread::sleep_for(10ms);
  }
  for (pid_t pid : pids)
    if (pid > 0) {
      kill(pid, SIGKILL);
      wait_child(pid);
    }
  EXPECT_EQ(finished, 2) << "turns: " << counts[0].load() << " and " << counts[1].load();
  EXPECT_GE(counts[0].load(), turns);
  EXPECT_GE(counts[1].load(), turns);
  munmap(shared, 4096);
}

}  // namespace
}  // namespace vt::platform
