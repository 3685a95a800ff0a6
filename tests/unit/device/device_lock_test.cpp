// The per-reader machine-wide lock between processes: each case forks a
// child that tries the same reader's lock and reports through its exit code.
#include <gtest/gtest.h>

#include <string>

#include <sys/wait.h>
#include <unistd.h>

#include "device/device_winscard.h"
#include "platform/named_mutex.h"

namespace vt {
namespace {

class ReaderLock : public ::testing::Test {
 protected:
  void TearDown() override { platform::named_mutex::remove("Global\\" + reader); }

  // Runs `body` in a child process; its int result is the exit code.
  template <class Body>
  int in_child(Body body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
  }

  int child_lock(std::uint32_t timeout_ms) {
    return in_child([&] {
      device_winscard dev(reader, 0);
      const int rc = dev.lock(timeout_ms);
      dev.unlock();
      return rc;
    });
  }

  std::string reader = "KorvexCryptoFIPS lock test " + std::to_string(getpid()) + " " +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
};

TEST_F(ReaderLock, SecondProcessWaitsWhileTheFirstHoldsIt) {
  device_winscard dev(reader, 0);
  ASSERT_EQ(dev.lock(1000), 0);
  EXPECT_EQ(child_lock(100), 2);  // timed out
  ASSERT_EQ(dev.unlock(), 0);
  EXPECT_EQ(child_lock(1000), 0);
}

TEST_F(ReaderLock, UnlockGivesBackEveryHold) {
  device_winscard dev(reader, 0);
  ASSERT_EQ(dev.lock(1000), 0);
  ASSERT_EQ(dev.lock(1000), 0);
  ASSERT_EQ(dev.unlock(), 0);
  EXPECT_EQ(child_lock(100), 0);
  EXPECT_EQ(dev.unlock(), 0);  // nothing held: nothing to give back
}

TEST_F(ReaderLock, DestroyedDeviceGivesBackItsHolds) {
  {
    device_winscard dev(reader, 0);
    ASSERT_EQ(dev.lock(1000), 0);
    ASSERT_EQ(dev.lock(1000), 0);
  }
  EXPECT_EQ(child_lock(100), 0);
}

TEST_F(ReaderLock, LockOfAProcessThatDiedIsTakenOver) {
  ASSERT_EQ(in_child([&] {
              device_winscard dev(reader, 0);
              const int rc = dev.lock(1000);
              _exit(rc);  // ends holding it
              return rc;
            }),
            0);
  device_winscard dev(reader, 0);
  EXPECT_EQ(dev.lock(1000), 0);
  EXPECT_EQ(dev.unlock(), 0);
  EXPECT_EQ(child_lock(100), 0);
}

}  // namespace
}  // namespace vt
