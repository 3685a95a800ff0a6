// token_report SO_PIN USER_PIN: what the PKCS#11 module (vantoriaa_pkcs11.dll,
// loaded by its file name as KeyWarden loads it) sees of each present token,
// one line per slot in slot order:
//   <slot description>: "<label>" by <manufacturer>, SO PIN <result>, user PIN <result>
//   <slot description>: not initialized
// where a result is the C_Login code for that PIN ("CKR_OK",
// "CKR_PIN_INCORRECT" or the code in hexadecimal). Exit code 0 when the module
// answered, 1 otherwise.
#include <p11-kit/pkcs11.h>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace {

template <std::size_t N>
std::string trimmed(const CK_UTF8CHAR (&field)[N]) {
  std::string s(reinterpret_cast<const char*>(field), N);
  s = s.substr(0, s.find('\0'));
  return s.substr(0, s.find_last_not_of(' ') + 1);
}

std::string code(CK_RV rv) {
  if (rv == CKR_OK) return "CKR_OK";
  if (rv == CKR_PIN_INCORRECT) return "CKR_PIN_INCORRECT";
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(rv));
  return text;
}

CK_RV login(CK_FUNCTION_LIST* f, CK_SLOT_ID slot, CK_USER_TYPE user, std::string_view pin) {
  CK_SESSION_HANDLE session = CK_INVALID_HANDLE;
  CK_RV rv = f->C_OpenSession(slot, CKF_SERIAL_SESSION | CKF_RW_SESSION, nullptr, nullptr, &session);
  if (rv != CKR_OK) return rv;
  std::string copy(pin);
  rv = f->C_Login(session, user, reinterpret_cast<CK_UTF8CHAR_PTR>(copy.data()), static_cast<CK_ULONG>(copy.size()));
  if (rv == CKR_OK) f->C_Logout(session);
  f->C_CloseSession(session);
  return rv;
}

int report(CK_FUNCTION_LIST* f, std::string_view so_pin, std::string_view user_pin) {
  CK_ULONG count = 0;
  if (f->C_GetSlotList(CK_TRUE, nullptr, &count) != CKR_OK) return 1;
  std::vector<CK_SLOT_ID> slots(count);
  if (f->C_GetSlotList(CK_TRUE, slots.data(), &count) != CKR_OK) return 1;
  slots.resize(count);
  for (const CK_SLOT_ID slot : slots) {
    CK_SLOT_INFO slot_info{};
    CK_TOKEN_INFO token{};
    if (f->C_GetSlotInfo(slot, &slot_info) != CKR_OK || f->C_GetTokenInfo(slot, &token) != CKR_OK) return 1;
    const std::string where = trimmed(slot_info.slotDescription);
    if ((token.flags & CKF_TOKEN_INITIALIZED) == 0) {
      std::printf("%s: not initialized\n", where.c_str());
      continue;
    }
    std::printf("%s: \"%s\" by %s, SO PIN %s, user PIN %s\n", where.c_str(), trimmed(token.label).c_str(),
                trimmed(token.manufacturerID).c_str(), code(login(f, slot, CKU_SO, so_pin)).c_str(),
                code(login(f, slot, CKU_USER, user_pin)).c_str());
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: token_report SO_PIN USER_PIN\n");
    return 2;
  }
  HMODULE module = ::LoadLibraryA("vantoriaa_pkcs11.dll");
  if (module == nullptr) {
    std::fprintf(stderr, "token_report: cannot load vantoriaa_pkcs11.dll (error %lu)\n", ::GetLastError());
    return 1;
  }
  auto get_list = reinterpret_cast<CK_C_GetFunctionList>(
      reinterpret_cast<void*>(::GetProcAddress(module, "C_GetFunctionList")));
  CK_FUNCTION_LIST* f = nullptr;
  int status = 1;
  if (get_list != nullptr && get_list(&f) == CKR_OK && f->C_Initialize(nullptr) == CKR_OK) {
    status = report(f, argv[1], argv[2]);
    f->C_Finalize(nullptr);
  }
  std::fflush(stdout);
  ::FreeLibrary(module);
  if (status != 0) std::fprintf(stderr, "token_report: the module did not answer\n");
  return status;
}
