// Slot events in a forked child: POSIX only.
#include <sys/wait.h>
#include <unistd.h>

#include "tests/api/slots/sim_fixture.h"
#include "tests/api/slots/slot_events_support.h"

namespace vt::test {
namespace {

class SlotEventsFork : public SimTest {
 protected:
  void SetUp() override {
    SimTest::SetUp();
    ASSERT_EQ(m->M_CancelWaitForSlotEvent(1), CKR_OK);
  }
};

TEST_F(SlotEventsFork, AForkedChildStartsWithoutTheWatcher) {
  insert(READER_A);
  ASSERT_EQ(slot_list().size(), 1u);  // the watcher runs
  ASSERT_TRUE(eventually([] { return vtsim::status_waiters() > 0; }));
  const pid_t child = fork();
  ASSERT_NE(child, -1);
  if (child == 0) {
    // The child stays off the simulated readers: their condition variable
    // comes with the parent's waiters in it, which a real PC/SC client's
    // sockets do not share.
    int code = 0;
    CK_INFO info{};
    if (thread_count() != 1) code = 1;
    else if (f->C_GetInfo(&info) != CKR_CRYPTOKI_NOT_INITIALIZED) code = 2;
    else if (f->C_Initialize(nullptr) != CKR_OK) code = 3;
    else if (f->C_Finalize(nullptr) != CKR_OK) code = 4;
    else if (thread_count() != 1) code = 5;
    _exit(code);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(slot_list().size(), 1u) << "the parent goes on";
}

}  // namespace
}  // namespace vt::test
