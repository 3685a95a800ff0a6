// Win32 side of mailbox: a hidden window whose class and window name are the
// mailbox name, with the platform's default window procedure; the messages
// are posted to it and taken with GetMessageA.
#include "platform/mailbox.h"

#include <windows.h>

#include <new>

namespace vt::platform {

// name keeps the class and window name that the destructor needs to unregister the class.
struct mailbox::impl {
  std::string name;
  HWND window = nullptr;
  ATOM window_class = 0;
};

mailbox::mailbox(std::unique_ptr<impl> i) : impl_(std::move(i)) {}

// The window is destroyed before its class is unregistered, because a class that still has windows
// cannot be unregistered.
mailbox::~mailbox() {
  if (impl_->window) DestroyWindow(impl_->window);
  if (impl_->window_class) UnregisterClassA(impl_->name.c_str(), GetModuleHandleA(nullptr));
}

std::unique_ptr<mailbox> mailbox::create(const std::string& name) {
  // Each failure returns null. Once the class is registered, a failed window creation unregisters
  // it again, so the name is free for a later attempt.
  auto i = std::unique_ptr<impl>(new (std::nothrow) impl());
  if (!i) return nullptr;
  i->name = name;
  HINSTANCE instance = GetModuleHandleA(nullptr);
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.hInstance = instance;
  wc.lpszClassName = i->name.c_str();
  i->window_class = RegisterClassA(&wc);
  if (!i->window_class) return nullptr;
  i->window = CreateWindowA(i->name.c_str(), i->name.c_str(), WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, CW_USEDEFAULT,
                            CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr, instance, nullptr);
  if (!i->window) {
    UnregisterClassA(i->name.c_str(), instance);
    return nullptr;
  }
  // The window only receives posted messages, so it stays hidden.
  ShowWindow(i->window, SW_HIDE);
  UpdateWindow(i->window);
  return std::unique_ptr<mailbox>(new (std::nothrow) mailbox(std::move(i)));
}

bool mailbox::post(unsigned message) noexcept {
  // Only messages in the CARD_INSERTED to WATCHER_STOPPED range are posted. take filters on that
  // same range, so nothing outside it waits unread in the queue.
  if (message < CARD_INSERTED || message > WATCHER_STOPPED) return false;
  return PostMessageA(impl_->window, message, 0, 0) != FALSE;
}

bool mailbox::take(unsigned& message) noexcept {
  MSG msg{};
  // GetMessageA blocks until a message in range arrives for this window. It returns 0 on WM_QUIT
  // and -1 on error, and both end take with false. Posted messages go to the queue of the thread
  // that created the window, so take only sees them on that thread.
  if (GetMessageA(&msg, impl_->window, CARD_INSERTED, WATCHER_STOPPED) <= 0) return false;
  message = msg.message;
  return true;
}

unsigned long mailbox::current_thread_id() noexcept { return GetCurrentThreadId(); }

}  // namespace vt::platform
