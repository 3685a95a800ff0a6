#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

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
  struct stat st {};
  ASSERT_EQ(stat(("/dev/shm" + named_mutex::system_name(name_)).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0666u);
}

TEST_F(NamedMutexTest, NamesThatDifferOnlyInForbiddenCharactersStayApart) {
  EXPECT_NE(named_mutex::system_name("Global\\Reader A"), named_mutex::system_name("Global\\Reader_A"));
  EXPECT_NE(named_mutex::system_name("Global\\a/b"), named_mutex::system_name("Global\\a\\b"));
  std::string very_long(1000, 'x');
  EXPECT_LT(named_mutex::system_name(very_long).size(), 255u);
  EXPECT_EQ(named_mutex::system_name(very_long).find('/', 1), std::string::npos);
}

// A process that died while setting the record up must not block later users.
TEST_F(NamedMutexTest, SetUpLeftHalfDoneByADeadProcessIsTakenOver) {
  pid_t dead = fork();
  ASSERT_GE(dead, 0);
  if (dead == 0) _exit(0);
  wait_child(dead);

  int fd = shm_open(named_mutex::system_name(name_).c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  std::uint64_t half_done = (static_cast<std::uint64_t>(dead) << 2) | 1;
  ASSERT_EQ(pwrite(fd, &half_done, sizeof half_done, 0), static_cast<ssize_t>(sizeof half_done));
  close(fd);

  named_mutex m(name_);
  ASSERT_TRUE(m.is_open());
  EXPECT_EQ(m.wait(1s), wait_result::acquired);
  EXPECT_TRUE(m.release());
}

}  // namespace
}  // namespace vt::platform
