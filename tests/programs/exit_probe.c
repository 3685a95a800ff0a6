/* An application that ends without C_Finalize, as most do: it loads the
 * module named by its first argument, initialises it, lists the slots (the
 * slot watcher starts), and then, by its second argument:
 *   slots    calls exit(7) at once;
 *   login    logs the user in with the PIN of its third argument, then exit(7);
 *   wait     leaves a thread blocked in C_WaitForSlotEvent, then exit(7);
 *   dlclose  unloads the module while the slot watcher runs, says whether it
 *            is gone ("unloaded" or "still loaded"), loads and uses it once
 *            more (C_Initialize, C_GetSlotList, C_Finalize), unloads it, exit(7).
 * It prints "exiting" right before it exits; any failure before that ends it
 * with a status of 90 and more. */
#include <dlfcn.h>
#include <pthread.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <p11-kit/pkcs11.h>

static CK_FUNCTION_LIST* f;

static void* open_module(const char* path) {
  void* h = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!h) {
    fprintf(stderr, "%s\n", dlerror());
    exit(90);
  }
  /* POSIX's way from dlsym's object pointer to a function pointer. */
  CK_C_GetFunctionList get = NULL;
  void* symbol = dlsym(h, "C_GetFunctionList");
  memcpy(&get, &symbol, sizeof get);
  if (!get || get(&f) != CKR_OK || f->C_Initialize(NULL) != CKR_OK) exit(91);
  CK_ULONG n = 0;
  if (f->C_GetSlotList(CK_TRUE, NULL, &n) != CKR_OK || n == 0) exit(92);
  return h;
}

static void* wait_for_event(void* arg) {
  CK_SLOT_ID slot = 0;
  (void)arg;
  f->C_WaitForSlotEvent(0, &slot, NULL);
  return NULL;
}

int main(int argc, char** argv) {
  if (argc < 3) return 99;
  void* module = open_module(argv[1]);
  const char* mode = argv[2];
  if (strcmp(mode, "login") == 0) {
    CK_SLOT_ID slots[16];
    CK_ULONG n = 16;
    CK_SESSION_HANDLE session = 0;
    if (argc < 4 || f->C_GetSlotList(CK_TRUE, slots, &n) != CKR_OK || n == 0) return 93;
    if (f->C_OpenSession(slots[0], CKF_SERIAL_SESSION, NULL, NULL, &session) != CKR_OK) return 94;
    if (f->C_Login(session, CKU_USER, (CK_UTF8CHAR_PTR)argv[3], (CK_ULONG)strlen(argv[3])) != CKR_OK) return 95;
  } else if (strcmp(mode, "wait") == 0) {
    pthread_t waiter;
    if (pthread_create(&waiter, NULL, wait_for_event, NULL) != 0) return 93;
    usleep(200 * 1000); /* well inside its wait */
  } else if (strcmp(mode, "dlclose") == 0) {
    if (dlclose(module) != 0) return 93;
    void* still = dlopen(argv[1], RTLD_NOW | RTLD_NOLOAD);
    printf("%s\n", still ? "still loaded" : "unloaded");
    if (still) dlclose(still);
    module = open_module(argv[1]);
    if (f->C_Finalize(NULL) != CKR_OK) return 94;
    if (dlclose(module) != 0) return 95;
  } else if (strcmp(mode, "slots") != 0) {
    return 98;
  }
  printf("exiting\n");
  fflush(stdout);
  exit(7);
}
