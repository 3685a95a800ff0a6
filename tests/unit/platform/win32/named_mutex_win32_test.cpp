// The Windows named mutex between two processes (the other one is
// mutex_holder.exe beside this program): waiting for an owner, taking over
// from an owner that died holding it, and the rights its security
// descriptor gives.
#include "platform/named_mutex.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <aclapi.h>
#include <sddl.h>

#include <future>
#include <string>
#include <thread>

namespace vt::platform {
namespace {

using namespace std::chrono_literals;

// The helper program's path: beside this program.
std::string holder_path() {
  char self[MAX_PATH] = {};
  const DWORD n = GetModuleFileNameA(nullptr, self, MAX_PATH);
  std::string path(self, n);
  return path.substr(0, path.find_last_of("\\/") + 1) + "mutex_holder.exe";
}

// A running helper process; killed at the end of the test if still running.
class helper {
 public:
  explicit helper(const std::string& arguments) {
    std::string line = "\"" + holder_path() + "\" " + arguments;
    STARTUPINFOA si{};
    si.cb = sizeof si;
    started_ = CreateProcessA(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi_) != FALSE;
    EXPECT_TRUE(started_) << "cannot start " << line << ": " << GetLastError();
    if (started_) CloseHandle(pi_.hThread);
  }
  ~helper() {
    if (!started_) return;
    if (WaitForSingleObject(pi_.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(pi_.hProcess, 99);
    WaitForSingleObject(pi_.hProcess, INFINITE);
    CloseHandle(pi_.hProcess);
  }
  helper(const helper&) = delete;
  helper& operator=(const helper&) = delete;

  // The exit code, once it has ended (within 30 s), else -1.
  int exit_code() {
    if (!started_ || WaitForSingleObject(pi_.hProcess, 30000) != WAIT_OBJECT_0) return -1;
    DWORD code = 0;
    GetExitCodeProcess(pi_.hProcess, &code);
    return static_cast<int>(code);
  }
  void kill() {
    ASSERT_TRUE(TerminateProcess(pi_.hProcess, 9));
    ASSERT_EQ(WaitForSingleObject(pi_.hProcess, 30000), WAIT_OBJECT_0);
  }

 private:
  bool started_ = false;
  PROCESS_INFORMATION pi_{};
};

class NamedMutexWin32 : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string tag = std::to_string(GetCurrentProcessId()) + " " +
                            ::testing::UnitTest::GetInstance()->current_test_info()->name();
    name_ = "Global\\vt test " + tag;
    ready_name_ = "Local\\vt ready " + tag;
    ready_ = CreateEventA(nullptr, TRUE, FALSE, ready_name_.c_str());
    ASSERT_NE(ready_, nullptr);
  }
  void TearDown() override {
    if (ready_) CloseHandle(ready_);
  }

  // What a fresh process gets when it waits for the mutex (then releases it).
  wait_result other_process_wait(std::chrono::milliseconds timeout) {
    helper h("try \"" + name_ + "\" " + std::to_string(timeout.count()));
    const int code = h.exit_code();
    return code >= 0 && code < 10 ? static_cast<wait_result>(code) : wait_result::failed;
  }
  // Starts a helper that takes the mutex; returns once it holds it.
  std::unique_ptr<helper> holding_helper(const std::string& mode, const std::string& last) {
    ResetEvent(ready_);
    auto h = std::make_unique<helper>(mode + " \"" + name_ + "\" \"" + ready_name_ + "\" " + last);
    EXPECT_EQ(WaitForSingleObject(ready_, 30000), WAIT_OBJECT_0) << "the helper never took the mutex";
    return h;
  }

  std::string name_;
  std::string ready_name_;
  HANDLE ready_ = nullptr;
};

TEST_F(NamedMutexWin32, SecondProcessWaitsForTheOwner) {
  named_mutex m(name_);
  ASSERT_TRUE(m.is_open());
  ASSERT_EQ(m.wait(), wait_result::acquired);
  ASSERT_EQ(m.wait(0ms), wait_result::acquired) << "recursive for its owner";
  EXPECT_EQ(other_process_wait(100ms), wait_result::timeout);
  ASSERT_TRUE(m.release());
  EXPECT_EQ(other_process_wait(100ms), wait_result::timeout) << "one hold is still left";
  ASSERT_TRUE(m.release());
  EXPECT_FALSE(m.release()) << "nothing held";
  EXPECT_EQ(other_process_wait(5000ms), wait_result::acquired);

  // And this process waits for another owner until it lets go.
  auto h = holding_helper("hold", "300");
  EXPECT_EQ(m.wait(0ms), wait_result::timeout);
  EXPECT_EQ(m.wait(30s), wait_result::acquired);
  EXPECT_EQ(h->exit_code(), 0);
  EXPECT_TRUE(m.release());
}

TEST_F(NamedMutexWin32, OwnerThatEndsHoldingLeavesItAbandoned) {
  enum class ending { killed, exited, thread_returned };
  for (ending how : {ending::killed, ending::exited, ending::thread_returned}) {
    SCOPED_TRACE(static_cast<int>(how));
    named_mutex m(name_);
    ASSERT_TRUE(m.is_open());
    if (how == ending::thread_returned) {
      std::thread([&] { ASSERT_EQ(named_mutex(name_).wait(), wait_result::acquired); }).join();
    } else {
      auto h = holding_helper("keep", how == ending::killed ? "hang" : "exit");
      if (how == ending::killed) {
        EXPECT_EQ(m.wait(100ms), wait_result::timeout) << "held while its owner lives";
        h->kill();
      } else {
        EXPECT_EQ(h->exit_code(), 0);
      }
    }
    EXPECT_EQ(m.wait(5s), wait_result::abandoned);
    EXPECT_EQ(other_process_wait(100ms), wait_result::timeout) << "the taker owns it now";
    EXPECT_TRUE(m.release());
    EXPECT_EQ(other_process_wait(5000ms), wait_result::acquired) << "and lets it go as usual";
    EXPECT_EQ(m.wait(0ms), wait_result::acquired) << "no longer abandoned";
    EXPECT_TRUE(m.release());
  }
}

// Every local account may wait on and release the mutex, and do nothing else.
TEST_F(NamedMutexWin32, SecurityDescriptorGrantsEveryoneWaitAndReleaseOnly) {
  named_mutex m(name_);
  ASSERT_TRUE(m.is_open());
  const std::string object = named_mutex::system_name(name_);
  // The owner may always read the descriptor.
  HANDLE h = OpenMutexA(READ_CONTROL, FALSE, object.c_str());
  ASSERT_NE(h, nullptr) << GetLastError();
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_EQ(GetSecurityInfo(h, SE_KERNEL_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                            &descriptor),
            static_cast<DWORD>(ERROR_SUCCESS));
  CloseHandle(h);
  ASSERT_NE(dacl, nullptr) << "a null access list would let everyone do anything";
  ASSERT_EQ(dacl->AceCount, 1);
  void* ace_pointer = nullptr;
  ASSERT_TRUE(GetAce(dacl, 0, &ace_pointer));
  const auto* ace = static_cast<const ACCESS_ALLOWED_ACE*>(ace_pointer);
  EXPECT_EQ(ace->Header.AceType, ACCESS_ALLOWED_ACE_TYPE);
  EXPECT_EQ(ace->Mask, static_cast<ACCESS_MASK>(SYNCHRONIZE | MUTEX_MODIFY_STATE));
  SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
  PSID everyone = nullptr;
  ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
  EXPECT_TRUE(EqualSid(const_cast<DWORD*>(&ace->SidStart), everyone)) << "granted to Everyone";
  FreeSid(everyone);
  LocalFree(descriptor);

  // Opened again by name: the same mutex, with what it grants.
  named_mutex again(name_);
  ASSERT_TRUE(again.is_open());
  ASSERT_EQ(m.wait(0ms), wait_result::acquired);
  EXPECT_EQ(std::async(std::launch::async, [&] { return again.wait(0ms); }).get(), wait_result::timeout);
  EXPECT_TRUE(m.release());
}

// Names of the POSIX kind keep only the namespace's backslash.
TEST(NamedMutexWin32Name, OnlyTheNamespaceKeepsItsBackslash) {
  EXPECT_EQ(named_mutex::system_name("Global\\KorvexCryptoFIPS Token A\\00"), "Global\\KorvexCryptoFIPS Token A_00");
  EXPECT_EQ(named_mutex::system_name("Local\\a\\b"), "Local\\a_b");
  EXPECT_EQ(named_mutex::system_name("plain\\name"), "plain_name");
}

}  // namespace
}  // namespace vt::platform
