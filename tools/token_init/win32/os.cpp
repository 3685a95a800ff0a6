/*
 * Windows versions of the os helpers: finding the running program's folder and a machine-wide
 * settings folder, writing a file that only the system account, administrators and the owner can
 * open, and reading a secret line without echo. The two path functions return an empty path on
 * failure. The writer returns false and sets its error string when it fails.
 */
#include "tools/token_init/os.h"

#include <windows.h>
// After windows.h:
#include <sddl.h>
#include <shlobj.h>

#include <iostream>

namespace vt::token_init::os {

std::filesystem::path program_directory() {
  char name[MAX_PATH];
  const DWORD n = ::GetModuleFileNameA(nullptr, name, MAX_PATH);
  // A count equal to MAX_PATH means the name was cut short, so it is treated like a failure and
  // gives an empty path.
  if (n == 0 || n == MAX_PATH) return {};
  return std::filesystem::path(std::string(name, n)).parent_path();
}

std::filesystem::path system_settings_directory() {
  char data[MAX_PATH];
  if (::SHGetFolderPathA(nullptr, CSIDL_COMMON_APPDATA, nullptr, SHGFP_TYPE_CURRENT, data) != S_OK) return {};
  return std::filesystem::path(data) / "Vantoriaa";
}

bool write_private_file(const std::filesystem::path& file, std::string_view content, std::string& error) {
  // Protected access list: full access for the system account, the
  // administrators and the file's owner, nothing inherited, nobody else.
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!::ConvertStringSecurityDescriptorToSecurityDescriptorA("D:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;OW)",
                                                              SDDL_REVISION_1, &descriptor, nullptr)) {
    error = "cannot build the file's access list";
    return false;
  }
  SECURITY_ATTRIBUTES attributes{sizeof(SECURITY_ATTRIBUTES), descriptor, FALSE};
  const std::string temp = file.string() + ".new";
  HANDLE h = ::CreateFileA(temp.c_str(), GENERIC_WRITE, 0, &attributes, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  ::LocalFree(descriptor);
  if (h == INVALID_HANDLE_VALUE) {
    error = "cannot create " + temp;
    return false;
  }
  DWORD written = 0;
  bool ok = ::WriteFile(h, content.data(), static_cast<DWORD>(content.size()), &written, nullptr) &&
            written == content.size() && ::FlushFileBuffers(h);
  // The handle is closed whether or not the write worked, before any rename, and ok keeps any
  // earlier failure.
  ok = ::CloseHandle(h) && ok;
  ok = ok && ::MoveFileExA(temp.c_str(), file.string().c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH);
  if (!ok) {
    error = "cannot write " + file.string();
    ::DeleteFileA(temp.c_str());
  }
  return ok;
}

bool input_is_terminal() {
  DWORD mode = 0;
  // GetConsoleMode fails when standard input is a pipe or a file, so a nonzero result means a
  // console.
  return ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0;
}

std::optional<secret_text> read_secret_line(const char* prompt) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  DWORD saved = 0;
  std::string line;
  // Without a console, one line is read from cin and a trailing '\r' from CRLF input is dropped.
  if (::GetConsoleMode(in, &saved) == 0) {
    if (!std::getline(std::cin, line)) return std::nullopt;
    if (!line.empty() && line.back() == '\r') line.pop_back();
    return secret_text::take(line);
  }
  // From the console as UTF-16, so that the secret's bytes are its UTF-8
  // form whatever the console's code page, as the window reads it.
  std::cerr << prompt << std::flush;
  ::SetConsoleMode(in, saved & ~static_cast<DWORD>(ENABLE_ECHO_INPUT));
  std::wstring typed;
  bool ended = false;
  for (;;) {
    wchar_t c = 0;
    DWORD n = 0;
    // One UTF-16 unit is read at a time. A failed or empty read ends the loop and leaves ended
    // false.
    if (!::ReadConsoleW(in, &c, 1, &n, nullptr) || n == 0) break;
    if (c == L'\n') {
      ended = true;
      break;
    }
    if (c != L'\r') typed += c;
  }
  ::SetConsoleMode(in, saved);
  std::cerr << std::endl;
  // The first call only measures the size: for example, typing "é" is one UTF-16 unit and gives 2
  // UTF-8 bytes.
  const int bytes =
      ::WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()), nullptr, 0, nullptr, nullptr);
  line.resize(static_cast<std::size_t>(bytes));
  ::WideCharToMultiByte(CP_UTF8, 0, typed.data(), static_cast<int>(typed.size()), line.data(), bytes, nullptr, nullptr);
  ::SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
  // Input that ends before anything is typed gives nullopt, but Enter on an empty line gives an
  // empty secret.
  if (!ended && line.empty()) return std::nullopt;
  return secret_text::take(line);
}

}  // namespace vt::token_init::os
