// Win32 side of named_mutex: a named kernel mutex that every local account
// may open, wait on and release, and nothing more.
#include "platform/named_mutex.h"

#include <windows.h>
#include <sddl.h>

namespace vt::platform {
namespace {

// Everyone: SYNCHRONIZE (wait) and MUTEX_MODIFY_STATE (release); no other right.
constexpr char access_list[] = "D:(A;;0x00100001;;;WD)";
constexpr DWORD wanted_rights = SYNCHRONIZE | MUTEX_MODIFY_STATE;

wait_result result_of(DWORD rc) {
  switch (rc) {
    case WAIT_OBJECT_0:
      return wait_result::acquired;
    case WAIT_ABANDONED:
      return wait_result::abandoned;
    case WAIT_TIMEOUT:
      return wait_result::timeout;
    default:
      return wait_result::failed;
  }
}

}  // namespace

struct named_mutex::impl {
  HANDLE handle = nullptr;
};

std::string named_mutex::system_name(std::string_view name) {
  // Only the namespace prefix may hold a backslash in a kernel object name.
  std::string out(name.substr(0, MAX_PATH - 1));
  std::size_t start = (out.rfind("Global\\", 0) == 0 || out.rfind("Local\\", 0) == 0)
                          ? out.find('\\') + 1
                          : 0;
  for (std::size_t i = start; i < out.size(); ++i)
    if (out[i] == '\\') out[i] = '_';
  return out;
}

named_mutex::named_mutex(std::string_view name) : impl_(std::make_unique<impl>()) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorA(access_list, SDDL_REVISION_1,
                                                            &descriptor, nullptr))
    return;
  SECURITY_ATTRIBUTES attributes{};
  attributes.nLength = sizeof(attributes);
  attributes.lpSecurityDescriptor = descriptor;
  attributes.bInheritHandle = FALSE;
  // Creates the mutex, or opens the existing one with just the rights asked for.
  impl_->handle = CreateMutexExA(&attributes, system_name(name).c_str(), 0, wanted_rights);
  LocalFree(descriptor);
}

named_mutex::~named_mutex() {
  if (impl_->handle) CloseHandle(impl_->handle);
}

bool named_mutex::is_open() const noexcept { return impl_->handle != nullptr; }

wait_result named_mutex::wait() noexcept {
  if (!impl_->handle) return wait_result::failed;
  return result_of(WaitForSingleObject(impl_->handle, INFINITE));
}

wait_result named_mutex::wait(std::chrono::milliseconds timeout) noexcept {
  if (!impl_->handle) return wait_result::failed;
  auto ms = timeout.count() <= 0 ? 0 : timeout.count();
  if (ms >= static_cast<long long>(INFINITE)) ms = INFINITE - 1;
  return result_of(WaitForSingleObject(impl_->handle, static_cast<DWORD>(ms)));
}

bool named_mutex::release() noexcept { return impl_->handle && ReleaseMutex(impl_->handle); }

bool named_mutex::release(bool& waiters) noexcept {
  // A Windows mutex does not tell whether anyone waits: assume someone does.
  waiters = true;
  return release();
}

bool named_mutex::remove(std::string_view) noexcept { return true; }

}  // namespace vt::platform
