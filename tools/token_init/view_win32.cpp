// token_init's window in the Windows build: plain Win32 controls. It forwards
// the button, Enter in the password box, creation and destruction to the
// Initialize logic and shows what the logic asks for.
#include <windows.h>

#include <string>

#include "tools/token_init/initializer.h"
#include "tools/token_init/keywarden_imports.h"
#include "tools/token_init/main_form.h"

namespace vt::token_init {
namespace {

constexpr char WINDOW_CLASS[] = "VantoriaaTokenInit";
constexpr int BUTTON_ID = 1;
// With no sizing border and no maximize box, the window keeps the size of the form.
constexpr DWORD STYLE = WS_OVERLAPPED | WS_CAPTION | WS_SYSMENU;  // fixed single border, system menu only

// The first call measures the converted length and the second fills the string; empty input gives
// an empty string.
std::wstring wide(std::string_view utf8) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), static_cast<int>(utf8.size()), out.data(), n);
  return out;
}

// Information, and any value not listed, shows the information icon.
UINT icon_style(message_icon icon) {
  switch (icon) {
    case message_icon::warning: return MB_ICONWARNING;
    case message_icon::error: return MB_ICONERROR;
    case message_icon::information: break;
  }
  return MB_ICONINFORMATION;
}

void show_box(const message& m, HWND owner) {
  ::MessageBoxW(owner, wide(m.text).c_str(), wide(m.caption).c_str(), MB_OK | icon_style(m.icon));
}

// logic_ is constructed first, with this object as its view; window_ is set when WM_NCCREATE
// arrives, and the controls are made when WM_CREATE arrives, both during create.
class main_window final : public initializer_view {
 public:
  main_window(keywarden_calls& keywarden, tool_settings settings) : logic_(keywarden, *this, std::move(settings)) {}
  ~main_window() override {
    if (font_ != nullptr) ::DeleteObject(font_);
  }
  main_window(const main_window&) = delete;
  main_window& operator=(const main_window&) = delete;

  // AdjustWindowRect grows the form's client size to the outer size for STYLE; the window is
  // centred on the work area, which excludes the taskbar: a work area 1920 wide and a width of 400
  // give x = 760.
  bool create(HINSTANCE instance) {
    RECT frame{0, 0, form::CLIENT_WIDTH, form::CLIENT_HEIGHT};
    ::AdjustWindowRect(&frame, STYLE, FALSE);
    const int width = frame.right - frame.left, height = frame.bottom - frame.top;
    RECT work{};
    ::SystemParametersInfoA(SPI_GETWORKAREA, 0, &work, 0);
    const int x = work.left + (work.right - work.left - width) / 2;
    const int y = work.top + (work.bottom - work.top - height) / 2;
    return ::CreateWindowExA(0, WINDOW_CLASS, form::CAPTION, STYLE, x, y, width, height, nullptr, nullptr, instance,
                             this) != nullptr;
  }

  void show(int how) {
    ::ShowWindow(window_, how);
    ::UpdateWindow(window_);
  }

  // The text is read as UTF-16 into a buffer one longer for its terminating null, converted to
  // UTF-8, and the wide copy is zeroed; take then wipes the narrow copy.
  secret_text password() const override {
    const int n = ::GetWindowTextLengthW(edit_);
    std::wstring typed(static_cast<std::size_t>(n) + 1, L'\0');
    ::GetWindowTextW(edit_, typed.data(), n + 1);
    const int bytes = ::WideCharToMultiByte(CP_UTF8, 0, typed.data(), n, nullptr, 0, nullptr, nullptr);
    std::string text(static_cast<std::size_t>(bytes), '\0');
    ::WideCharToMultiByte(CP_UTF8, 0, typed.data(), n, text.data(), bytes, nullptr, nullptr);
    ::SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    return secret_text::take(text);
  }
  void show_message(const message& m) override { show_box(m, window_); }
  void set_busy(bool busy) override { ::SetCursor(::LoadCursor(nullptr, busy ? IDC_WAIT : IDC_ARROW)); }

  static LRESULT CALLBACK window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    // WM_NCCREATE carries the pointer passed to CreateWindowExA; it is stored in the window's user
    // data so later messages find the object. Messages before it go to DefWindowProcA.
    if (msg == WM_NCCREATE) {
      auto* self = static_cast<main_window*>(reinterpret_cast<CREATESTRUCTA*>(lparam)->lpCreateParams);
      ::SetWindowLongPtrA(hwnd, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
      self->window_ = hwnd;
    }
    auto* self = reinterpret_cast<main_window*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (self == nullptr) return ::DefWindowProcA(hwnd, msg, wparam, lparam);
    switch (msg) {
      case WM_CREATE:
        self->add_controls();
        // The logic hears of creation only after the controls it may use exist.
        self->logic_.created();
        return 0;
      case WM_COMMAND:
        // Only clicks of the button reach the logic; every other command notification is
        // swallowed.
        if (LOWORD(wparam) == BUTTON_ID && HIWORD(wparam) == BN_CLICKED) self->logic_.initialize();
        return 0;
      case WM_DESTROY:
        // The logic is told before the quit message ends the loop in WinMain.
        self->logic_.destroyed();
        ::PostQuitMessage(0);
        return 0;
      default:
        return ::DefWindowProcA(hwnd, msg, wparam, lparam);
    }
  }

 private:
  // Controls are placed in client coordinates taken from the form; id becomes the child's command
  // id, and the font is applied without a redraw.
  HWND control(const char* kind, const char* text, DWORD style, DWORD ex_style, const form::rect& r, int id = 0) {
    HWND h = ::CreateWindowExA(ex_style, kind, text, WS_CHILD | WS_VISIBLE | style, r.x, r.y, r.width, r.height,
                               window_, reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), nullptr, nullptr);
    ::SendMessageA(h, WM_SETFONT, reinterpret_cast<WPARAM>(font_), FALSE);
    return h;
  }

  void add_controls() {
    HDC screen = ::GetDC(nullptr);
    // Turns points into a pixel height for the screen's DPI, negative to mean character height: 9
    // points at 96 DPI give -MulDiv(9, 96, 72) = -12.
    const int height = -::MulDiv(form::FONT_POINTS, ::GetDeviceCaps(screen, LOGPIXELSY), 72);
    ::ReleaseDC(nullptr, screen);
    font_ = ::CreateFontA(height, 0, 0, 0, FW_NORMAL, FALSE, FALSE, FALSE, DEFAULT_CHARSET, OUT_DEFAULT_PRECIS,
                          CLIP_DEFAULT_PRECIS, DEFAULT_QUALITY, DEFAULT_PITCH | FF_SWISS, form::FONT);
    control("STATIC", form::LABEL_TEXT, SS_RIGHT, 0, form::LABEL);
    edit_ = control("EDIT", "", WS_TABSTOP | ES_PASSWORD | ES_AUTOHSCROLL, WS_EX_CLIENTEDGE, form::PASSWORD);
    ::SendMessageA(edit_, EM_SETPASSWORDCHAR, static_cast<WPARAM>(form::PASSWORD_CHAR), 0);
    control("BUTTON", form::BUTTON_TEXT, WS_TABSTOP | BS_PUSHBUTTON, 0, form::BUTTON, BUTTON_ID);
    // Enter in the password box runs Initialize: the box's own procedure is
    // wrapped to see it first.
    ::SetWindowLongPtrA(edit_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    // The box's old procedure is kept so every message the logic does not take is passed on to it.
    edit_proc_ = reinterpret_cast<WNDPROC>(
        ::SetWindowLongPtrA(edit_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&main_window::edit_window_proc)));
    ::SetFocus(edit_);
  }

  // The user data was set before the procedure was swapped, so self is never null here; a
  // character the logic takes, such as Enter, never reaches the box.
  static LRESULT CALLBACK edit_window_proc(HWND hwnd, UINT msg, WPARAM wparam, LPARAM lparam) {
    auto* self = reinterpret_cast<main_window*>(::GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    if (msg == WM_CHAR && self->logic_.password_key(static_cast<char>(wparam))) return 0;
    return ::CallWindowProcA(self->edit_proc_, hwnd, msg, wparam, lparam);
  }

  token_initializer logic_;
  HWND window_ = nullptr;
  HWND edit_ = nullptr;
  HFONT font_ = nullptr;
  WNDPROC edit_proc_ = nullptr;
};

// Before the window exists, only a settings problem can be shown.
class startup_view final : public initializer_view {
 public:
  // There is no password box yet, so the password is always empty, and message boxes have no
  // owner.
  secret_text password() const override { return {}; }
  void show_message(const message& m) override { show_box(m, nullptr); }
  void set_busy(bool) override {}
};

}  // namespace
}  // namespace vt::token_init

int WINAPI WinMain(HINSTANCE instance, HINSTANCE, LPSTR, int show) {
  using namespace vt::token_init;
  startup_view startup;
  // Settings are loaded before any window exists; without them the program exits with 1.
  auto settings = settings_or_explain(load_settings(settings_places()), startup);
  if (!settings) return 1;

  WNDCLASSA window_class{};
  window_class.lpfnWndProc = &main_window::window_proc;
  window_class.hInstance = instance;
  window_class.hCursor = ::LoadCursor(nullptr, IDC_ARROW);
  window_class.hIcon = ::LoadIcon(nullptr, IDI_APPLICATION);
  // System colour indexes are offset by one when used as a class brush.
  window_class.hbrBackground = reinterpret_cast<HBRUSH>(COLOR_BTNFACE + 1);
  window_class.lpszClassName = WINDOW_CLASS;
  if (::RegisterClassA(&window_class) == 0) return 1;

  // keywarden is declared before window, so it outlives the window and its logic.
  imported_keywarden keywarden;
  main_window window(keywarden, std::move(*settings));
  if (!window.create(instance)) return 1;
  window.show(show);
  MSG msg;
  // GetMessageA returns 0 on WM_QUIT and -1 on error; both end the loop.
  while (::GetMessageA(&msg, nullptr, 0, 0) > 0) {
    ::TranslateMessage(&msg);
    ::DispatchMessageA(&msg);
  }
  // The quit message's wParam, 0 from PostQuitMessage(0), becomes the exit code.
  return static_cast<int>(msg.wParam);
}
