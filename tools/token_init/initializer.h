// The Initialize logic of token_init, apart from any window toolkit: the
// calls into KeyWarden, the password check, the format record and the
// messages. A view draws the window and forwards its events here.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

#include "tools/keywarden/keywarden.h"
#include "tools/token_init/secret_text.h"
#include "tools/token_init/settings.h"

namespace vt::token_init {

// The PKCS#11 module KeyWarden loads, by file name.
#if defined(_WIN32)
inline constexpr char MODULE_FILE[] = "vantoriaa_pkcs11.dll";
#else
inline constexpr char MODULE_FILE[] = "libvantoriaa_pkcs11.so";
#endif

// KeyWarden's five functions (the real ones, or a test's).
class keywarden_calls {
 public:
  virtual ~keywarden_calls() = default;
  virtual kw_status init_pkcs11(const char* library) = 0;
  virtual kw_status token_find(kw_token_handle* handles, std::uint32_t* count) = 0;
  virtual kw_status token_connect(std::uint32_t index) = 0;
  virtual kw_status token_format(kw_token_handle handle, const kw_format_params* params) = 0;
  virtual kw_status uninit_pkcs11() = 0;
};

enum class message_icon { information, warning, error };

struct message {
  std::string_view text;
  std::string_view caption;
  message_icon icon;
};

namespace messages {
inline constexpr message NO_DEVICE{"Not detected device", "Information", message_icon::information};
inline constexpr message WRONG_PASSWORD{"Verify password failed", "Information", message_icon::warning};
inline constexpr message FORMAT_FAILED{"Failed to initialization", "Information", message_icon::information};
inline constexpr message FORMATTED{"Please replugin to take info effect. ", "Information", message_icon::information};
inline constexpr std::string_view SETTINGS_CAPTION = "token_init settings";
}  // namespace messages

// What the logic needs of the window.
class initializer_view {
 public:
  virtual ~initializer_view() = default;
  virtual secret_text password() const = 0;
  // A modal box with only OK, owned by the main window.
  virtual void show_message(const message& m) = 0;
  // The hourglass cursor on (true) or back to the default (false).
  virtual void set_busy(bool busy) = 0;
};

// The settings for the window, or nullopt after telling the operator why
// there are none (the program then ends without formatting anything).
std::optional<tool_settings> settings_or_explain(const loaded_settings& loaded, initializer_view& view);

class token_initializer {
 public:
  static constexpr std::uint32_t TABLE_SIZE = 32;
  static constexpr char ENTER = 13;

  token_initializer(keywarden_calls& keywarden, initializer_view& view, tool_settings settings);

  // The window was created: load the module (its result does not matter).
  void created();
  // Initialize, from the button or from Enter in the password box.
  void initialize();
  // A key typed in the password box: Enter runs Initialize and is used up
  // (true); every other key is the box's (false).
  bool password_key(char key);
  // The window is going.
  void destroyed();

 private:
  std::uint32_t search();

  keywarden_calls& keywarden_;
  initializer_view& view_;
  tool_settings settings_;
  std::array<kw_token_handle, TABLE_SIZE> table_{};
  std::uint32_t count_ = 0;
};

}  // namespace vt::token_init
