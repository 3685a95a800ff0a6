// The module as a Windows DLL, loaded and unloaded again and again: its
// process notifications, its static objects and the threads of the slot
// watcher all come and go with it.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "simulator/vtsim/control.h"
#include "simulator/vtsim/token.h"
#include "tests/api/core/loaded_module.h"
#include "tests/api/slots/slot_events_support.h"

namespace vt::test {
namespace {

constexpr char READER[] = "KorvexCryptoFIPS Token A 00 00";

TEST(DllLoad, LoadAndUnloadLeaveNoThreadAndNoModuleBehind) {
  vtsim::reset_all();
  ASSERT_TRUE(vtsim::add_reader(READER));
  ASSERT_TRUE(vtsim::insert_card(READER, vtsim::token::create({})));
  // The first round may leave threads of the system's own (Wine keeps one
  // after the first window of a process): later rounds must add none.
  std::size_t threads_before = 0;
  for (int round = 0; round < 4; ++round) {
    SCOPED_TRACE(round);
    {
      loaded_module module(VT_SIM_MODULE);
      ASSERT_NE(module.f, nullptr);
      EXPECT_NE(GetModuleHandleA(VT_SIM_MODULE), nullptr);
      if (round != 2) {  // round 2: loaded and unloaded without C_Initialize
        ASSERT_EQ(module.f->C_Initialize(nullptr), CKR_OK);
        CK_ULONG count = 0;
        ASSERT_EQ(module.f->C_GetSlotList(CK_TRUE, nullptr, &count), CKR_OK);
        EXPECT_EQ(count, 1u);
        // The slot watcher and the notifier run, the notifier waiting for readers.
        ASSERT_TRUE(eventually([] { return vtsim::status_waiters() > 0; }));
        if (round > 0) {
          EXPECT_GT(thread_count(), threads_before);
        }
      }
      // loaded_module's end calls C_Finalize, then FreeLibrary.
    }
    EXPECT_EQ(GetModuleHandleA(VT_SIM_MODULE), nullptr) << "unloaded";
    if (round == 0) {
      std::this_thread::sleep_for(500ms);
      threads_before = thread_count();
      continue;
    }
    EXPECT_TRUE(eventually([&] { return thread_count() == threads_before; }, 2s))
        << thread_count() << " threads, " << threads_before << " before";
  }
  vtsim::reset_all();
}

}  // namespace
}  // namespace vt::test
