// window_message TITLE: prints the text of the top-level message box titled
// TITLE, of whichever process on this Wine desktop shows it. Exit code 1
// when there is no such message box.
#include <windows.h>

#include <cstdio>
#include <string>

namespace {

// A message box shows its text in the static control with this ID.
constexpr int MESSAGE_ID = 0xFFFF;

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: window_message TITLE\n");
    return 2;
  }
  HWND box = ::FindWindowA(nullptr, argv[1]);
  HWND text_control = box == nullptr ? nullptr : ::GetDlgItem(box, MESSAGE_ID);
  if (text_control == nullptr) {
    std::fprintf(stderr, "window_message: no message box titled \"%s\"\n", argv[1]);
    return 1;
  }
  std::string text(static_cast<std::size_t>(::GetWindowTextLengthA(text_control)) + 1, '\0');
  text.resize(static_cast<std::size_t>(::GetWindowTextA(text_control, text.data(), static_cast<int>(text.size()))));
  std::printf("%s\n", text.c_str());
  return 0;
}
