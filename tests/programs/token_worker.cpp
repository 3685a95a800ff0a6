// One application process for the tests that run several at once: it loads
// the module named on its command line and runs the commands it reads from
// standard input, one per line, answering each with one line on standard
// output ("ok", "rv 0x...", or the answer). It works on the first slot with
// a token, in one read-write session.
//
//   init | finalize | reload (C_Finalize, C_Initialize, session, user login)
//   format LABEL    C_InitToken with the SO PIN, then the user PIN set
//   open | login | logout | wrong-so | wrong-user
//   create LABEL    a private token data object LABEL with the value "value of LABEL"
//   keypair LABEL   a token EC P-256 key pair LABEL
//   destroy LABEL   every object labelled LABEL
//   sign LABEL      an ECDSA signature with the private key LABEL
//   list            "objects" and the labels of the token objects it finds, sorted
//   tries           "so N user M": the retries left of both PINs
//   exit N          exit(N) at once, without C_Finalize
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

#include "pkcs11/pkcs11_ext.h"
#include "tests/programs/worker_pins.h"

namespace {

using vt::test::WORKER_SO_PIN;
using vt::test::WORKER_USER_PIN;
constexpr CK_BYTE P256[] = {0x06, 0x08, 0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x03, 0x01, 0x07};

CK_FUNCTION_LIST* f = nullptr;
M_FUNCTION_LIST* m = nullptr;
CK_SLOT_ID slot = 0;
CK_SESSION_HANDLE session = CK_INVALID_HANDLE;

CK_UTF8CHAR_PTR utf8(const char* s) { return reinterpret_cast<CK_UTF8CHAR_PTR>(const_cast<char*>(s)); }
CK_ULONG len(const char* s) { return static_cast<CK_ULONG>(std::char_traits<char>::length(s)); }

std::string rv_text(CK_RV rv) {
  if (rv == CKR_OK) return "ok";
  char b[32];
  std::snprintf(b, sizeof b, "rv 0x%lx", static_cast<unsigned long>(rv));
  return b;
}

CK_RV first_slot() {
  CK_SLOT_ID slots[16];
  CK_ULONG n = 16;
  CK_RV rv = f->C_GetSlotList(CK_TRUE, slots, &n);
  if (rv == CKR_OK && n == 0) rv = CKR_TOKEN_NOT_PRESENT;
  if (rv == CKR_OK) slot = slots[0];
  return rv;
}

CK_RV open_session() { return f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session); }

std::vector<CK_OBJECT_HANDLE> find(const std::vector<CK_ATTRIBUTE>& tmpl) {
  std::vector<CK_OBJECT_HANDLE> out;
  if (f->C_FindObjectsInit(session, const_cast<CK_ATTRIBUTE*>(tmpl.data()), static_cast<CK_ULONG>(tmpl.size())) !=
      CKR_OK)
    return out;
  CK_OBJECT_HANDLE batch[16];
  CK_ULONG n = 0;
  while (f->C_FindObjects(session, batch, 16, &n) == CKR_OK && n > 0) out.insert(out.end(), batch, batch + n);
  f->C_FindObjectsFinal(session);
  return out;
}

std::vector<CK_OBJECT_HANDLE> labelled(const std::string& label, const CK_OBJECT_CLASS* cls = nullptr) {
  std::vector<CK_ATTRIBUTE> t{{CKA_LABEL, const_cast<char*>(label.data()), static_cast<CK_ULONG>(label.size())}};
  if (cls) t.push_back({CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(cls), sizeof *cls});
  return find(t);
}

std::string label_of(CK_OBJECT_HANDLE h) {
  char text[64] = {};
  CK_ATTRIBUTE a{CKA_LABEL, text, sizeof text - 1};
  return f->C_GetAttributeValue(session, h, &a, 1) == CKR_OK ? std::string(text, a.ulValueLen) : "?";
}

std::string command(const std::string& line) {
  std::istringstream in(line);
  std::string verb, arg;
  in >> verb >> arg;
  if (verb == "init") return rv_text(f->C_Initialize(nullptr));
  if (verb == "finalize") return rv_text(f->C_Finalize(nullptr));
  if (verb == "reload") {
    f->C_Finalize(nullptr);
    CK_RV rv = f->C_Initialize(nullptr);
    if (rv == CKR_OK) rv = first_slot();
    if (rv == CKR_OK) rv = open_session();
    if (rv == CKR_OK) rv = f->C_Login(session, CKU_USER, utf8(WORKER_USER_PIN), len(WORKER_USER_PIN));
    return rv_text(rv);
  }
  if (verb == "format") {
    CK_RV rv = first_slot();
    std::string label = arg;
    label.resize(32, ' ');
    if (rv == CKR_OK) rv = f->C_InitToken(slot, utf8(WORKER_SO_PIN), len(WORKER_SO_PIN), utf8(label.c_str()));
    CK_SESSION_HANDLE h = CK_INVALID_HANDLE;
    if (rv == CKR_OK) rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &h);
    if (rv == CKR_OK) rv = f->C_Login(h, CKU_SO, utf8(WORKER_SO_PIN), len(WORKER_SO_PIN));
    if (rv == CKR_OK) rv = f->C_InitPIN(h, utf8(WORKER_USER_PIN), len(WORKER_USER_PIN));
    if (h != CK_INVALID_HANDLE) f->C_CloseSession(h);
    return rv_text(rv);
  }
  if (verb == "open") {
    CK_RV rv = first_slot();
    return rv_text(rv == CKR_OK ? open_session() : rv);
  }
  if (verb == "login") return rv_text(f->C_Login(session, CKU_USER, utf8(WORKER_USER_PIN), len(WORKER_USER_PIN)));
  if (verb == "logout") return rv_text(f->C_Logout(session));
  if (verb == "wrong-so") return rv_text(f->C_Login(session, CKU_SO, utf8("not-the-so-pin"), 14));
  if (verb == "wrong-user") return rv_text(f->C_Login(session, CKU_USER, utf8("not-the-user-pin"), 16));
  if (verb == "create") {
    const CK_OBJECT_CLASS cls = CKO_DATA;
    CK_BBOOL yes = CK_TRUE;
    const std::string value = "value of " + arg;
    CK_ATTRIBUTE t[] = {{CKA_CLASS, const_cast<CK_OBJECT_CLASS*>(&cls), sizeof cls},
                        {CKA_TOKEN, &yes, 1},
                        {CKA_PRIVATE, &yes, 1},
                        {CKA_LABEL, arg.data(), static_cast<CK_ULONG>(arg.size())},
                        {CKA_VALUE, const_cast<char*>(value.data()), static_cast<CK_ULONG>(value.size())}};
    CK_OBJECT_HANDLE h = 0;
    return rv_text(f->C_CreateObject(session, t, 5, &h));
  }
  if (verb == "keypair") {
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE pub[] = {{CKA_TOKEN, &yes, 1},
                          {CKA_VERIFY, &yes, 1},
                          {CKA_LABEL, arg.data(), static_cast<CK_ULONG>(arg.size())},
                          {CKA_EC_PARAMS, const_cast<CK_BYTE*>(P256), sizeof P256}};
    CK_ATTRIBUTE priv[] = {{CKA_TOKEN, &yes, 1},
                           {CKA_PRIVATE, &yes, 1},
                           {CKA_SIGN, &yes, 1},
                           {CKA_LABEL, arg.data(), static_cast<CK_ULONG>(arg.size())}};
    CK_MECHANISM mech{CKM_EC_KEY_PAIR_GEN, nullptr, 0};
    CK_OBJECT_HANDLE a = 0, b = 0;
    return rv_text(f->C_GenerateKeyPair(session, &mech, pub, 4, priv, 4, &a, &b));
  }
  if (verb == "destroy") {
    // The public key of a card key pair goes with its private key and is
    // refused alone, so destroy until nothing labelled so is left.
    auto found = labelled(arg);
    if (found.empty()) return "missing";
    CK_RV rv = CKR_OK;
    for (bool progress = true; !found.empty() && progress; found = labelled(arg)) {
      progress = false;
      for (CK_OBJECT_HANDLE h : found) {
        rv = f->C_DestroyObject(session, h);
        progress = progress || rv == CKR_OK;
      }
    }
    return found.empty() ? "ok" : rv_text(rv);
  }
  if (verb == "sign") {
    const CK_OBJECT_CLASS cls = CKO_PRIVATE_KEY;
    const auto found = labelled(arg, &cls);
    if (found.empty()) return "missing";
    CK_MECHANISM mech{CKM_ECDSA, nullptr, 0};
    CK_BYTE hash[32] = {1, 2, 3};
    CK_BYTE signature[160];
    CK_ULONG n = sizeof signature;
    CK_RV rv = f->C_SignInit(session, &mech, found[0]);
    if (rv == CKR_OK) rv = f->C_Sign(session, hash, sizeof hash, signature, &n);
    return rv_text(rv);
  }
  if (verb == "list") {
    CK_BBOOL yes = CK_TRUE;
    std::vector<std::string> labels;
    for (CK_OBJECT_HANDLE h : find({{CKA_TOKEN, &yes, 1}})) labels.push_back(label_of(h));
    std::sort(labels.begin(), labels.end());
    std::string out = "objects";
    for (const std::string& l : labels) out += " " + l;
    return out;
  }
  if (verb == "tries") {
    M_USER_INFO so{}, user{};
    CK_RV rv = m->M_GetUserInfo(slot, CKU_SO, &so);
    if (rv == CKR_OK) rv = m->M_GetUserInfo(slot, CKU_USER, &user);
    if (rv != CKR_OK) return rv_text(rv);
    return "so " + std::to_string(so.ulRemainingRetries) + " user " + std::to_string(user.ulRemainingRetries);
  }
  if (verb == "exit") {
    std::fflush(stdout);
    std::exit(std::atoi(arg.c_str()));
  }
  return "unknown command " + verb;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s MODULE\n", argv[0]);
    return 2;
  }
  void* module = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
  if (!module) {
    std::fprintf(stderr, "%s\n", dlerror());
    return 2;
  }
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(dlsym(module, "C_GetFunctionList"));
  auto get_ext = reinterpret_cast<CK_M_GetExtFunctionList>(dlsym(module, "M_GetExtFunctionList"));
  if (!get_list || !get_ext || get_list(&f) != CKR_OK || get_ext(&m) != CKR_OK) return 2;
  for (std::string line; std::getline(std::cin, line);) std::cout << command(line) << std::endl;
  f->C_Finalize(nullptr);
  return 0;
}
