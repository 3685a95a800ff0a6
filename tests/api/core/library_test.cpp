// Library entry: initialisation and its lock, information, the function
// tables, slot answers that need no reader, fork, and the default lock,
// which is each process's own.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <vector>
#include <string>
#include <thread>

#include "tests/api/core/loaded_module.h"

namespace vt::test {
namespace {

using namespace std::chrono_literals;

// Application lock callbacks that count their calls.
struct app_lock_record {
  int create = 0, destroy = 0, lock = 0, unlock = 0;
  CK_RV create_result = CKR_OK;
  void* destroyed = nullptr;
} app;

CK_RV app_create(CK_VOID_PTR_PTR mutex) {
  ++app.create;
  if (app.create_result != CKR_OK) return app.create_result;
  *mutex = &app;
  return CKR_OK;
}
CK_RV app_destroy(CK_VOID_PTR mutex) {
  ++app.destroy;
  app.destroyed = mutex;
  return CKR_OK;
}
CK_RV app_lock(CK_VOID_PTR) {
  ++app.lock;
  return CKR_OK;
}
CK_RV app_unlock(CK_VOID_PTR) {
  ++app.unlock;
  return CKR_OK;
}

CK_C_INITIALIZE_ARGS app_callbacks() {
  CK_C_INITIALIZE_ARGS a{};
  a.CreateMutex = app_create;
  a.DestroyMutex = app_destroy;
  a.LockMutex = app_lock;
  a.UnlockMutex = app_unlock;
  return a;
}

// Runs `body` in a forked child and returns its exit code (or -signal).
int in_child(const std::function<int()>& body) {
  pid_t pid = fork();
  if (pid == 0) _exit(body());
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

class LibraryTest : public ::testing::Test {
 protected:
  void SetUp() override { app = {}; }
  loaded_module mod{VT_MODULE};
  CK_FUNCTION_LIST& f = *mod.f;
};

TEST_F(LibraryTest, InitializeAndFinalizeFollowTheLibraryState) {
  int not_null = 0;
  EXPECT_EQ(f.C_Finalize(&not_null), CKR_ARGUMENTS_BAD) << "argument is checked before the state";
  EXPECT_EQ(f.C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(f.C_Initialize(nullptr), CKR_CRYPTOKI_ALREADY_INITIALIZED);
  EXPECT_EQ(f.C_Finalize(&not_null), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(f.C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(f.C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  CK_C_INITIALIZE_ARGS args = app_callbacks();
  EXPECT_EQ(f.C_Initialize(&args), CKR_OK) << "callbacks are installed afresh";
  EXPECT_EQ(f.C_Finalize(nullptr), CKR_OK);
  EXPECT_EQ(app.destroy, 1);
}

// A library without its lock would let processes interleave card commands:
// a lock that cannot be made fails the initialisation and changes nothing.
TEST_F(LibraryTest, FailedCreateMutexLeavesTheLibraryUninitialised) {
  app.create_result = CKR_HOST_MEMORY;
  CK_C_INITIALIZE_ARGS args = app_callbacks();
  EXPECT_EQ(f.C_Initialize(&args), CKR_HOST_MEMORY);
  CK_INFO info{};
  EXPECT_EQ(f.C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(f.C_Finalize(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  EXPECT_EQ(f.C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(f.C_GetInfo(&info), CKR_OK);
}

TEST_F(LibraryTest, GetInfoDescribesTheLibrary) {
  CK_INFO info;
  EXPECT_EQ(f.C_GetInfo(nullptr), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
  EXPECT_EQ(f.C_GetInfo(nullptr), CKR_ARGUMENTS_BAD);
  std::memset(&info, 0xAA, sizeof info);
  ASSERT_EQ(f.C_GetInfo(&info), CKR_OK);
  EXPECT_EQ(info.cryptokiVersion.major, 2);
  EXPECT_EQ(info.cryptokiVersion.minor, 40);
  // Blank-padded and not terminated, as PKCS#11 asks: a zero byte would end
  // up in PKCS#11 URIs ("%00") and in windows.
  EXPECT_EQ(0, std::memcmp(info.manufacturerID, "Talvern Technology              ", 32));
  EXPECT_EQ(0, std::memcmp(info.libraryDescription, "Talvern PKCS11# Library         ", 32));
  EXPECT_EQ(info.flags, 0u);
  EXPECT_EQ(info.libraryVersion.major, 2);
  EXPECT_EQ(info.libraryVersion.minor, 0);
  EXPECT_EQ(f.version.major, 2) << "the table keeps version 2.2";
  EXPECT_EQ(f.version.minor, 2);
}

// Every table entry is the export of that name, in the standard order, and
// the tables work before C_Initialize.
TEST_F(LibraryTest, FunctionTablesListTheExportsInOrder) {
  static const char* const standard[] = {
      "C_Initialize", "C_Finalize", "C_GetInfo", "C_GetFunctionList", "C_GetSlotList",
      "C_GetSlotInfo", "C_GetTokenInfo", "C_GetMechanismList", "C_GetMechanismInfo",
      "C_InitToken", "C_InitPIN", "C_SetPIN", "C_OpenSession", "C_CloseSession",
      "C_CloseAllSessions", "C_GetSessionInfo", "C_GetOperationState", "C_SetOperationState",
      "C_Login", "C_Logout", "C_CreateObject", "C_CopyObject", "C_DestroyObject",
      "C_GetObjectSize", "C_GetAttributeValue", "C_SetAttributeValue", "C_FindObjectsInit",
      "C_FindObjects", "C_FindObjectsFinal", "C_EncryptInit", "C_Encrypt", "C_EncryptUpdate",
      "C_EncryptFinal", "C_DecryptInit", "C_Decrypt", "C_DecryptUpdate", "C_DecryptFinal",
      "C_DigestInit", "C_Digest", "C_DigestUpdate", "C_DigestKey", "C_DigestFinal",
      "C_SignInit", "C_Sign", "C_SignUpdate", "C_SignFinal", "C_SignRecoverInit",
      "C_SignRecover", "C_VerifyInit", "C_Verify", "C_VerifyUpdate", "C_VerifyFinal",
      "C_VerifyRecoverInit", "C_VerifyRecover", "C_DigestEncryptUpdate",
      "C_DecryptDigestUpdate", "C_SignEncryptUpdate", "C_DecryptVerifyUpdate", "C_GenerateKey",
      "C_GenerateKeyPair", "C_WrapKey", "C_UnwrapKey", "C_DeriveKey", "C_SeedRandom",
      "C_GenerateRandom", "C_GetFunctionStatus", "C_CancelFunction", "C_WaitForSlotEvent"};
  static const char* const extension[] = {
      "M_GetUserInfo", "M_GetExtFunctionList", "M_UnblockUserPin", "M_SetTokenLabel",
      "M_FormatToken", "M_CreateContainer", "M_DeleteContainer", "M_EnumContainer",
      "M_GetContainerInfo", "M_ReloadObjects", "M_RemoteUnblockPin", "M_GetTokenExtInfo",
      "M_CancelWaitForSlotEvent"};
  static_assert(std::size(standard) == 68 && std::size(extension) == 13);

  auto* entries = reinterpret_cast<void* const*>(&f.C_Initialize);
  for (std::size_t i = 0; i < std::size(standard); ++i)
    EXPECT_EQ(entries[i], mod.symbol<void*>(standard[i])) << standard[i];
  EXPECT_EQ(mod.m->version, 1u);
  auto* ext_entries = reinterpret_cast<void* const*>(&mod.m->M_GetUserInfo);
  for (std::size_t i = 0; i < std::size(extension); ++i)
    EXPECT_EQ(ext_entries[i], mod.symbol<void*>(extension[i])) << extension[i];
  // Exported by name only.
  EXPECT_NE(mod.symbol<void*>("M_CheckUserLogin"), nullptr);
  EXPECT_NE(mod.symbol<void*>("M_UpdateSessionState"), nullptr);

  EXPECT_EQ(mod.symbol<CK_C_GetFunctionList>("C_GetFunctionList")(nullptr), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(mod.m->M_GetExtFunctionList(nullptr), CKR_ARGUMENTS_BAD);
}

// The four virtual slots, and slot answers that need no reader.
TEST_F(LibraryTest, SlotListAndSlotInfoWithoutTokens) {
  CK_ULONG n = 0;
  EXPECT_EQ(f.C_GetSlotList(CK_FALSE, nullptr, &n), CKR_CRYPTOKI_NOT_INITIALIZED);
  ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);

  std::array<CK_SLOT_ID, 10> slots{};
  ASSERT_EQ(f.C_GetSlotList(CK_FALSE, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 4u);
  n = 3;
  EXPECT_EQ(f.C_GetSlotList(CK_FALSE, slots.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 4u);
  n = slots.size();
  ASSERT_EQ(f.C_GetSlotList(CK_FALSE, slots.data(), &n), CKR_OK);
  EXPECT_EQ(n, 4u);
  EXPECT_EQ((std::array<CK_SLOT_ID, 4>{slots[0], slots[1], slots[2], slots[3]}),
            (std::array<CK_SLOT_ID, 4>{0, 1, 2, 3}));
  n = slots.size();
  EXPECT_EQ(f.C_GetSlotList(CK_TRUE, slots.data(), &n), CKR_OK);
  EXPECT_EQ(n, 0u) << "no reader holds a token of ours here";

  CK_SLOT_INFO info;
  std::memset(&info, 0xAA, sizeof info);
  EXPECT_EQ(f.C_GetSlotInfo(7, &info), CKR_SLOT_ID_INVALID) << "no slot 7 in the full list";
  ASSERT_EQ(f.C_GetSlotInfo(3, &info), CKR_OK);
  std::string description(reinterpret_cast<char*>(info.slotDescription), 64);
  EXPECT_EQ(description, "Virtual Slot 3" + std::string(50, ' '));
  EXPECT_EQ(std::string(reinterpret_cast<char*>(info.manufacturerID), 32),
            "Talvern" + std::string(25, ' '));
  EXPECT_EQ(info.flags, CKF_REMOVABLE_DEVICE | CKF_HW_SLOT);
  EXPECT_EQ(info.hardwareVersion.major, 5);
  EXPECT_EQ(info.hardwareVersion.minor, 0);
  EXPECT_EQ(info.firmwareVersion.major, 3);
  EXPECT_EQ(info.firmwareVersion.minor, 12);
}

// The core-test module: the shipped module plus hooks that place tokens and
// sessions and run code inside a locked call.
class CoreTest : public ::testing::Test {
 protected:
  loaded_module mod{VT_CORE_TEST_MODULE};
  CK_FUNCTION_LIST& f = *mod.f;
  void (*add_token)(CK_SLOT_ID) = mod.symbol<void (*)(CK_SLOT_ID)>("vt_test_add_token");
  CK_SESSION_HANDLE (*add_session)(CK_SLOT_ID, CK_STATE) =
      mod.symbol<CK_SESSION_HANDLE (*)(CK_SLOT_ID, CK_STATE)>("vt_test_add_session");
  CK_RV (*in_locked_call)(void (*)(void*), void*) =
      mod.symbol<CK_RV (*)(void (*)(void*), void*)>("vt_test_in_locked_call");

  // A session handle is known exactly when C_FindObjects gets past its lookup.
  bool session_known(CK_SESSION_HANDLE h) {
    CK_OBJECT_HANDLE found[1];
    CK_ULONG n = 0;
    return f.C_FindObjects(h, found, 1, &n) != CKR_SESSION_HANDLE_INVALID;
  }
};

// Another thread of this process inside a locked call (the core-test
// module's hook) while it lives, until release().
class locked_call_holder {
 public:
  explicit locked_call_holder(CK_RV (*in_locked_call)(void (*)(void*), void*)) {
    auto inside = inside_.get_future();
    thread_ = std::thread([this, in_locked_call] { (void)in_locked_call(&hold, this); });
    inside.wait();
  }
  ~locked_call_holder() {
    release();
    thread_.join();
  }
  locked_call_holder(const locked_call_holder&) = delete;
  locked_call_holder& operator=(const locked_call_holder&) = delete;

  void release() {
    if (!released_) release_.set_value();
    released_ = true;
  }

 private:
  static void hold(void* self) {
    auto* h = static_cast<locked_call_holder*>(self);
    h->inside_.set_value();
    h->release_.get_future().wait();
  }

  std::promise<void> inside_, release_;
  bool released_ = false;
  std::thread thread_;
};

// With no callbacks the default lock serves, whatever the flags say: a
// locked call waits while another thread of this process is inside one.
TEST_F(CoreTest, InitializeArgumentsChooseTheLock) {
  enum class expect { default_lock, app_callbacks, refused };
  struct init_case {
    const char* what;
    bool null_args;
    CK_C_INITIALIZE_ARGS args;
    expect result;
  };
  auto only = [](int n, CK_FLAGS flags = 0) {
    CK_C_INITIALIZE_ARGS a = app_callbacks();
    if (n < 4) a.UnlockMutex = nullptr;
    if (n < 3) a.LockMutex = nullptr;
    if (n < 2) a.DestroyMutex = nullptr;
    if (n < 1) a.CreateMutex = nullptr;
    a.flags = flags;
    return a;
  };
  CK_C_INITIALIZE_ARGS reserved = only(0);
  reserved.pReserved = &app;
  const init_case cases[] = {
      {"null arguments", true, {}, expect::default_lock},
      {"no callbacks, OS locking", false, only(0, CKF_OS_LOCKING_OK), expect::default_lock},
      {"no callbacks, no threads", false, only(0, CKF_LIBRARY_CANT_CREATE_OS_THREADS),
       expect::default_lock},
      {"one callback", false, only(1), expect::refused},
      {"two callbacks", false, only(2), expect::refused},
      {"three callbacks", false, only(3), expect::refused},
      {"reserved pointer", false, reserved, expect::refused},
      {"four callbacks", false, only(4), expect::app_callbacks},
  };
  for (const init_case& c : cases) {
    SCOPED_TRACE(c.what);
    app = {};
    CK_C_INITIALIZE_ARGS args = c.args;
    CK_RV rv = f.C_Initialize(c.null_args ? nullptr : &args);
    CK_INFO info{};
    if (c.result == expect::refused) {
      EXPECT_EQ(rv, CKR_ARGUMENTS_BAD);
      EXPECT_EQ(f.C_GetInfo(&info), CKR_CRYPTOKI_NOT_INITIALIZED);
      EXPECT_EQ(app.create, 0);
      continue;
    }
    ASSERT_EQ(rv, CKR_OK);
    {
      locked_call_holder held(in_locked_call);
      auto call = std::async(std::launch::async, [&] { return f.C_GetInfo(&info); });
      if (c.result == expect::default_lock) {
        EXPECT_EQ(call.wait_for(100ms), std::future_status::timeout)
            << "a locked call ran while another thread was inside one";
        held.release();
      } else {
        EXPECT_EQ(call.wait_for(10s), std::future_status::ready)
            << "the application's callbacks were given, yet the default lock was waited for";
      }
      EXPECT_EQ(call.get(), CKR_OK);
    }
    EXPECT_EQ(f.C_Finalize(nullptr), CKR_OK);
    if (c.result == expect::app_callbacks) {
      EXPECT_EQ(app.create, 1);
      EXPECT_EQ(app.lock, 2) << "the holder's call and C_GetInfo";
      EXPECT_EQ(app.unlock, 2);
      EXPECT_EQ(app.destroy, 1);
      EXPECT_EQ(app.destroyed, &app);
    }
  }
}

TEST_F(CoreTest, SlotsWithTokensAreListedInListOrderAndMarkedPresent) {
  ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
  add_token(4);
  add_token(1);
  std::array<CK_SLOT_ID, 4> slots{};
  CK_ULONG n = 1;
  EXPECT_EQ(f.C_GetSlotList(CK_TRUE, slots.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 2u);
  n = slots.size();
  ASSERT_EQ(f.C_GetSlotList(CK_TRUE, slots.data(), &n), CKR_OK);
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(slots[0], 4u);
  EXPECT_EQ(slots[1], 1u);
  std::array<CK_SLOT_ID, 6> all{};
  n = all.size();
  ASSERT_EQ(f.C_GetSlotList(CK_FALSE, all.data(), &n), CKR_OK);
  EXPECT_EQ(std::vector<CK_SLOT_ID>(all.begin(), all.begin() + n), (std::vector<CK_SLOT_ID>{0, 1, 2, 3, 4}))
      << "the fixed slots, then the token slots beyond them";
  CK_SLOT_INFO info{};
  ASSERT_EQ(f.C_GetSlotInfo(4, &info), CKR_OK);
  EXPECT_TRUE(info.flags & CKF_TOKEN_PRESENT);
}

// PKCS#11 makes every handle invalid at C_Finalize: the sessions go with it.
TEST_F(CoreTest, FinalizeDiscardsEverySession) {
  ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
  add_token(0);
  CK_SESSION_HANDLE h = add_session(0, CKS_RW_PUBLIC_SESSION);
  ASSERT_TRUE(session_known(h));
  ASSERT_EQ(f.C_Finalize(nullptr), CKR_OK);
  ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
  EXPECT_FALSE(session_known(h));
  CK_SLOT_INFO info{};
  ASSERT_EQ(f.C_GetSlotInfo(0, &info), CKR_OK);
  EXPECT_FALSE(info.flags & CKF_TOKEN_PRESENT);
  EXPECT_GT(add_session(0, CKS_RW_PUBLIC_SESSION), h) << "handles are not reused";
}

// A forked child gets a library of its own: uninitialised until it calls
// C_Initialize, without the parent's sessions and tokens, and the parent's
// library goes on unchanged.
TEST_F(CoreTest, ForkedChildStartsFromAFreshLibrary) {
  ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
  add_token(0);
  CK_SESSION_HANDLE h = add_session(0, CKS_RW_PUBLIC_SESSION);
  int child = in_child([&] {
    CK_INFO info{};
    if (f.C_GetInfo(&info) != CKR_CRYPTOKI_NOT_INITIALIZED) return 1;
    if (f.C_Initialize(nullptr) != CKR_OK) return 3;
    if (session_known(h)) return 2;
    if (f.C_GetInfo(&info) != CKR_OK) return 4;
    CK_SLOT_INFO slot{};
    if (f.C_GetSlotInfo(0, &slot) != CKR_OK || (slot.flags & CKF_TOKEN_PRESENT)) return 5;
    if (f.C_Finalize(nullptr) != CKR_OK) return 6;
    return 0;
  });
  EXPECT_EQ(child, 0);
  CK_INFO info{};
  EXPECT_EQ(f.C_GetInfo(&info), CKR_OK);
  EXPECT_TRUE(session_known(h));
}

// Pipe between a child inside a locked call and the test.
struct lock_signals {
  int fds[2];
  static void hold_forever(void* self) {
    auto* s = static_cast<lock_signals*>(self);
    char c = 'L';
    (void)!write(s->fds[1], &c, 1);
    for (;;) pause();
  }
  char next() {
    char c = 0;
    return read(fds[0], &c, 1) == 1 ? c : '\0';
  }
};

// The default lock is each process's own: a call runs while another process
// is inside one (their card work is kept apart by the PC/SC transaction of
// each call, not by this lock), and no part of it lies where another account
// could reach it: the process maps no shared memory for it.
TEST_F(CoreTest, EachProcessHasALockOfItsOwn) {
  lock_signals sig{};
  ASSERT_EQ(pipe(sig.fds), 0);
  ASSERT_EQ(f.C_Initialize(nullptr), CKR_OK);
  pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    if (f.C_Initialize(nullptr) == CKR_OK) in_locked_call(lock_signals::hold_forever, &sig);
    _exit(1);
  }
  close(sig.fds[1]);
  ASSERT_EQ(sig.next(), 'L');
  CK_INFO info{};
  auto call = std::async(std::launch::async, [&] { return f.C_GetInfo(&info); });
  EXPECT_EQ(call.wait_for(10s), std::future_status::ready) << "C_GetInfo waited for another process's call";
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  EXPECT_EQ(call.get(), CKR_OK);
  close(sig.fds[0]);

  std::ifstream maps("/proc/self/maps");
  for (std::string line; std::getline(maps, line);) {
    EXPECT_EQ(line.find("SYSV"), std::string::npos) << line;
    EXPECT_EQ(line.find("/dev/shm/"), std::string::npos) << line;
  }
}

}  // namespace
}  // namespace vt::test

namespace vt::test {
namespace {

// An application's exit handler registered before the module was loaded runs
// after the module's own state has been destroyed at exit (OpenSSL's pkcs11
// engine closes its sessions so). Calls made then are refused; they must not
// walk the destroyed lists.
CK_FUNCTION_LIST* exit_handler_module = nullptr;

void call_module_at_exit() {
  CK_FUNCTION_LIST& f = *exit_handler_module;
  CK_ULONG n = 0;
  const bool refused = f.C_CloseAllSessions(0) == CKR_CRYPTOKI_NOT_INITIALIZED &&
                       f.C_GetSlotList(CK_TRUE, nullptr, &n) == CKR_CRYPTOKI_NOT_INITIALIZED &&
                       f.C_Finalize(nullptr) == CKR_CRYPTOKI_NOT_INITIALIZED;
  _exit(refused ? 0 : 3);
}

TEST(LibraryAtExit, CallsFromAnExitHandlerAfterTheModuleStateIsGoneAreRefused) {
  // A fresh process, where the module is loaded only after the handler.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        std::atexit(call_module_at_exit);
        void* handle = dlopen(VT_CORE_TEST_MODULE, RTLD_NOW | RTLD_LOCAL);
        auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(handle, "C_GetFunctionList"));
        auto add_token = reinterpret_cast<void (*)(CK_SLOT_ID)>(dlsym(handle, "vt_test_add_token"));
        auto add_session =
            reinterpret_cast<CK_SESSION_HANDLE (*)(CK_SLOT_ID, CK_STATE)>(dlsym(handle, "vt_test_add_session"));
        if (get_list(&exit_handler_module) != CKR_OK || exit_handler_module->C_Initialize(nullptr) != CKR_OK) _exit(2);
        add_token(0);
        (void)add_session(0, CKS_RW_PUBLIC_SESSION);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
}

}  // namespace
}  // namespace vt::test
