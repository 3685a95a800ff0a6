// Many applications on one token through the real pcscd: three processes
// with two threads each log in, create and destroy data objects and secret
// keys, search and sign with a card key for a fixed number of rounds. Two of
// them take the module's default lock; the third gives its own lock
// callbacks, so only the module's PC/SC transactions keep its card work
// apart from the others'. Afterwards every data object created and not
// destroyed is there with its value, nothing else is, and vt_card_check
// finds the layout consistent.
#include <gtest/gtest.h>
#include <pthread.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/api/core/loaded_module.h"
#include "tests/support/interop_support.h"
#include "tests/support/object_search.h"

namespace vt::test::interop {
namespace {

const fs::path kWork = fs::path(VT_BUILD_DIR) / "robust-interop";
constexpr char SO_PIN[] = "so-pin-4711";
constexpr char USER_PIN[] = "user-pin-0815";
constexpr char READER[] = "KorvexCryptoFIPS Token A 00 00";
constexpr int PROCESSES = 3;
constexpr int THREADS = 2;
constexpr int ROUNDS = 6;

CK_UTF8CHAR_PTR utf8(const char* s) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(s)); }

std::string label_of(int p, int t, int r) {
  return "stress " + std::to_string(p) + "." + std::to_string(t) + "." + std::to_string(r);
}
std::string value_of(const std::string& label) { return label + " holds " + std::string(40, 'v') + label; }
// Data objects of odd rounds are destroyed again within their round.
bool survives(int r) { return r % 2 == 0; }

// The application's own lock: a recursive pthread mutex per handle.
CK_RV create_mutex(CK_VOID_PTR_PTR m) {
  auto* mutex = new pthread_mutex_t;
  pthread_mutexattr_t attr;
  pthread_mutexattr_init(&attr);
  pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_RECURSIVE);
  pthread_mutex_init(mutex, &attr);
  pthread_mutexattr_destroy(&attr);
  *m = mutex;
  return CKR_OK;
}
CK_RV destroy_mutex(CK_VOID_PTR m) {
  pthread_mutex_destroy(static_cast<pthread_mutex_t*>(m));
  delete static_cast<pthread_mutex_t*>(m);
  return CKR_OK;
}
CK_RV lock_mutex(CK_VOID_PTR m) { return pthread_mutex_lock(static_cast<pthread_mutex_t*>(m)) == 0 ? CKR_OK : CKR_GENERAL_ERROR; }
CK_RV unlock_mutex(CK_VOID_PTR m) {
  return pthread_mutex_unlock(static_cast<pthread_mutex_t*>(m)) == 0 ? CKR_OK : CKR_GENERAL_ERROR;
}

// The slot of the token this test formats (pcsc-up also brings a blank one).
bool slot_of_token_a(CK_FUNCTION_LIST* f, CK_SLOT_ID& slot) {
  CK_SLOT_ID slots[8];
  CK_ULONG n = 8;
  if (f->C_GetSlotList(CK_TRUE, slots, &n) != CKR_OK) return false;
  for (CK_ULONG i = 0; i < n; ++i) {
    CK_TOKEN_INFO info{};
    if (f->C_GetTokenInfo(slots[i], &info) != CKR_OK) continue;
    if (std::string(reinterpret_cast<const char*>(info.label), sizeof info.label).starts_with("Stress ")) {
      slot = slots[i];
      return true;
    }
  }
  return false;
}

// One thread's rounds; the number of calls that went wrong (each told on stderr).
int rounds(CK_FUNCTION_LIST* f, CK_SLOT_ID slot, int p, int t) {
  int failures = 0;
  auto check = [&](CK_RV rv, const char* what, const std::string& label) {
    if (rv == CKR_OK) return true;
    std::fprintf(stderr, "process %d thread %d: %s of \"%s\" answered 0x%lx\n", p, t, what, label.c_str(),
                 static_cast<unsigned long>(rv));
    ++failures;
    return false;
  };
  CK_SESSION_HANDLE h = 0;
  if (!check(f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h), "C_OpenSession", ""))
    return failures;
  const CK_RV login = f->C_Login(h, CKU_USER, utf8(USER_PIN), std::strlen(USER_PIN));
  if (login != CKR_USER_ALREADY_LOGGED_IN) check(login, "C_Login", "");
  const std::string key_label = "K";
  const auto keys = find_objects(f, h, CKO_PRIVATE_KEY, key_label);
  if (keys.size() != 1) {
    std::fprintf(stderr, "process %d thread %d: %zu card keys found\n", p, t, keys.size());
    return failures + 1;
  }
  CK_BBOOL yes = CK_TRUE;
  CK_OBJECT_CLASS data = CKO_DATA, secret = CKO_SECRET_KEY;
  CK_KEY_TYPE aes = CKK_AES;
  for (int r = 0; r < ROUNDS; ++r) {
    const std::string label = label_of(p, t, r);
    const std::string value = value_of(label);
    CK_ATTRIBUTE d[] = {{CKA_CLASS, &data, sizeof data},
                        {CKA_TOKEN, &yes, 1},
                        {CKA_PRIVATE, &yes, 1},
                        {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())},
                        {CKA_VALUE, const_cast<char*>(value.data()), static_cast<CK_ULONG>(value.size())}};
    CK_OBJECT_HANDLE object = 0;
    check(f->C_CreateObject(h, d, 5, &object), "C_CreateObject (data)", label);
    std::uint8_t key[16];
    std::memset(key, r + 1, sizeof key);
    CK_ATTRIBUTE s[] = {{CKA_CLASS, &secret, sizeof secret},
                        {CKA_KEY_TYPE, &aes, sizeof aes},
                        {CKA_TOKEN, &yes, 1},
                        {CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())},
                        {CKA_VALUE, key, sizeof key}};
    CK_OBJECT_HANDLE secret_key = 0;
    if (check(f->C_CreateObject(h, s, 5, &secret_key), "C_CreateObject (secret key)", label))
      check(f->C_DestroyObject(h, secret_key), "C_DestroyObject (secret key)", label);
    if (find_objects(f, h, CKO_DATA, label).size() != 1) check(CKR_GENERAL_ERROR, "the search", label);
    CK_MECHANISM ecdsa{CKM_ECDSA_SHA256, nullptr, 0};
    if (check(f->C_SignInit(h, &ecdsa, keys[0]), "C_SignInit", label)) {
      CK_BYTE signature[128];
      CK_ULONG length = sizeof signature;
      check(f->C_Sign(h, reinterpret_cast<CK_BYTE_PTR>(const_cast<char*>(label.data())),
                      static_cast<CK_ULONG>(label.size()), signature, &length),
            "C_Sign", label);
    }
    if (!survives(r)) check(f->C_DestroyObject(h, object), "C_DestroyObject (data)", label);
  }
  return failures;
}

// A worker process: the module loaded afresh, its threads' rounds, then a
// wait until every worker is done (closing the last session logs the card
// out for everyone). Its exit status is the number of failed calls.
[[noreturn]] void worker(int p, bool own_lock, int done_fd, int release_fd) {
  int failures = 0;
  {
    loaded_module module(VT_MODULE);
    CK_FUNCTION_LIST* f = module.f;
    CK_C_INITIALIZE_ARGS args{create_mutex, destroy_mutex, lock_mutex, unlock_mutex, 0, nullptr};
    if (f->C_Initialize(own_lock ? &args : nullptr) != CKR_OK) _exit(100);
    CK_SLOT_ID slot = 0;
    if (!slot_of_token_a(f, slot)) _exit(101);
    std::vector<std::thread> threads;
    std::vector<int> counts(THREADS, 0);
    for (int t = 0; t < THREADS; ++t) threads.emplace_back([&, t] { counts[t] = rounds(f, slot, p, t); });
    for (auto& th : threads) th.join();
    for (int c : counts) failures += c;
    const char one = 1;
    (void)!write(done_fd, &one, 1);
    char ignored = 0;
    (void)!read(release_fd, &ignored, 1);
    f->C_Finalize(nullptr);
  }
  _exit(failures > 99 ? 99 : failures);
}

TEST(Stress, ProcessesAndThreadsLeaveEveryObjectAndASoundLayout) {
  private_pcscd pcscd(kWork);
  command_result r = pcscd.up();
  ASSERT_EQ(r.status, 0) << r.out;
  // pkcs11-tool takes the first slot with a token: token A's.
  auto tool = [](const std::string& a) { return run(pkcs11_tool(a), kWork); };
  ASSERT_EQ((r = tool(std::string("--init-token --label Stress --so-pin ") + SO_PIN)).status, 0) << r.out;
  r = tool(std::string("--login --login-type so --so-pin ") + SO_PIN + " --init-pin --pin " + USER_PIN);
  ASSERT_EQ(r.status, 0) << r.out;
  r = tool(std::string("--login --pin ") + USER_PIN + " --keypairgen --key-type EC:prime256v1 --label K --id 01");
  ASSERT_EQ(r.status, 0) << r.out;

  int done[2], release[2];
  ASSERT_EQ(pipe(done), 0);
  ASSERT_EQ(pipe(release), 0);
  std::vector<pid_t> workers;
  for (int p = 0; p < PROCESSES; ++p) {
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      close(done[0]);
      close(release[1]);
      worker(p, p == PROCESSES - 1, done[1], release[0]);
    }
    workers.push_back(pid);
  }
  close(done[1]);
  close(release[0]);
  for (int p = 0; p < PROCESSES; ++p) {
    char one = 0;
    if (read(done[0], &one, 1) != 1) break;
  }
  close(release[1]);
  close(done[0]);
  for (int p = 0; p < PROCESSES; ++p) {
    int status = 0;
    ASSERT_EQ(waitpid(workers[static_cast<std::size_t>(p)], &status, 0), workers[static_cast<std::size_t>(p)]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << "worker " << p << (WIFEXITED(status) ? " exited " + std::to_string(WEXITSTATUS(status)) : " was killed");
  }

  {
    loaded_module module(VT_MODULE);
    CK_FUNCTION_LIST* f = module.f;
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    CK_SLOT_ID slot = 0;
    ASSERT_TRUE(slot_of_token_a(f, slot));
    CK_SESSION_HANDLE h = 0;
    ASSERT_EQ(f->C_OpenSession(slot, CKF_SERIAL_SESSION, nullptr, nullptr, &h), CKR_OK);
    ASSERT_EQ(f->C_Login(h, CKU_USER, utf8(USER_PIN), std::strlen(USER_PIN)), CKR_OK);
    std::size_t expected = 0;
    for (int p = 0; p < PROCESSES; ++p) {
      for (int t = 0; t < THREADS; ++t) {
        for (int round = 0; round < ROUNDS; ++round) {
          const std::string label = label_of(p, t, round);
          const auto found = find_objects(f, h, CKO_DATA, label);
          if (!survives(round)) {
            EXPECT_TRUE(found.empty()) << label;
            continue;
          }
          ++expected;
          ASSERT_EQ(found.size(), 1u) << label;
          EXPECT_EQ(text_attribute(f, h, found[0]), value_of(label));
        }
      }
    }
    EXPECT_EQ(find_objects(f, h, CKO_DATA).size(), expected);
    EXPECT_TRUE(find_objects(f, h, CKO_SECRET_KEY).empty());
    f->C_Finalize(nullptr);
  }

  r = run(std::string("echo '") + USER_PIN + "' | '" VT_BUILD_DIR "/bin/vt_card_check' --pin --reader '" + READER + "'",
          kWork);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("The layout is consistent: 0 problems"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace vt::test::interop
