/*
 * Runs the Initialize action against KeyWarden through keywarden_calls and reports every outcome
 * through the view. The module is loaded when the window is created and unloaded when it goes.
 * Each Initialize searches again, connects every token it found, checks the typed password against
 * the stored hash and only then formats the first token.
 */
#include "tools/token_init/initializer.h"

#include <algorithm>
#include <string>
#include <utility>

#include "tools/token_init/format_record.h"

namespace vt::token_init {
namespace {

// The hourglass for as long as the format runs, however it ends.
class busy_cursor {
 public:
  explicit busy_cursor(initializer_view& view) : view_(view) { view_.set_busy(true); }
  ~busy_cursor() { view_.set_busy(false); }
  busy_cursor(const busy_cursor&) = delete;
  busy_cursor& operator=(const busy_cursor&) = delete;

 private:
  initializer_view& view_;
};

}  // namespace

std::optional<tool_settings> settings_or_explain(const loaded_settings& loaded, initializer_view& view) {
  if (loaded.settings) return loaded.settings;
  const std::string text = loaded.error + "\n\ntoken_init formats no token without valid settings and closes now.";
  view.show_message({text, messages::SETTINGS_CAPTION, message_icon::error});
  return std::nullopt;
}

token_initializer::token_initializer(keywarden_calls& keywarden, initializer_view& view, tool_settings settings)
    : keywarden_(keywarden), view_(view), settings_(std::move(settings)) {}

void token_initializer::created() { keywarden_.init_pkcs11(MODULE_FILE); }

void token_initializer::destroyed() { keywarden_.uninit_pkcs11(); }

std::uint32_t token_initializer::search() {
  // The table is cleared and count_ is reset to the capacity on every search, since token_find
  // reads *count as the capacity.
  table_.fill(0);
  count_ = TABLE_SIZE;
  if (keywarden_.token_find(table_.data(), &count_) != KW_OK || count_ == 0) {
    count_ = 0;
    return 0;
  }
  // A count beyond the table cannot be valid entries.
  count_ = std::min(count_, TABLE_SIZE);
  // Connect failures are ignored here; if the first token did not connect, its format returns a
  // non-OK status and the failure message is shown.
  for (std::uint32_t i = 0; i < count_; ++i) keywarden_.token_connect(i);
  return count_;
}

void token_initializer::initialize() {
  if (search() == 0) {
    view_.show_message(messages::NO_DEVICE);
    return;
  }
  if (!settings_.password.matches(view_.password().view())) {
    view_.show_message(messages::WRONG_PASSWORD);
    return;
  }
  // The record is built only after the password has passed, and it zeroes its PINs when initialize
  // returns.
  const format_record record(settings_.so_pin.view(), settings_.user_pin.view());
  kw_status status = KW_OK;
  {
    const busy_cursor busy(view_);
    // Only the first token of the search is formatted, whatever the count.
    status = keywarden_.token_format(table_[0], &record.params());
  }
  view_.show_message(status == KW_OK ? messages::FORMATTED : messages::FORMAT_FAILED);
}

bool token_initializer::password_key(char key) {
  if (key != ENTER) return false;
  initialize();
  return true;
}

}  // namespace vt::token_init
