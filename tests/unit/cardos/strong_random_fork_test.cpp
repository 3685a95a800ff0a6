// The card-side random source after fork(): POSIX only.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>

#include "cardos/strong_random.h"

namespace vt::test {
namespace {

TEST(StrongRandom, ChildAfterForkDoesNotRepeatTheParent) {
  std::array<unsigned char, 32> warm{};
  ASSERT_EQ(strong_random(warm), 0);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    std::array<unsigned char, 32> mine{};
    const int rc = strong_random(mine);
    (void)!write(fds[1], mine.data(), mine.size());
    _exit(rc == 0 ? 0 : 1);
  }
  std::array<unsigned char, 32> parent{}, child{};
  ASSERT_EQ(strong_random(parent), 0);
  ASSERT_EQ(read(fds[0], child.data(), child.size()), 32);
  int status = 0;
  waitpid(pid, &status, 0);
  close(fds[0]);
  close(fds[1]);
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(parent, child);
}

}  // namespace
}  // namespace vt::test
