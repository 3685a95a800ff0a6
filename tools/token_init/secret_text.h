// Text that holds a password or a PIN: wiped when it is replaced or goes.
#pragma once

#include <mbedtls/platform_util.h>

#include <string>
#include <string_view>

namespace vt::token_init {

class secret_text {
 public:
  secret_text() = default;
  explicit secret_text(std::string_view text) : text_(text) {}
  secret_text(const secret_text& other) : text_(other.text_) {}
  secret_text& operator=(const secret_text& other) {
    if (this != &other) {
      wipe();
      text_ = other.text_;
    }
    return *this;
  }
  ~secret_text() { wipe(); }

  std::string_view view() const { return text_; }
  bool operator==(const secret_text& other) const { return text_ == other.text_; }

  // Wipes `text` once it has been taken over.
  static secret_text take(std::string& text) {
    secret_text s(text);
    mbedtls_platform_zeroize(text.data(), text.size());
    text.clear();
    return s;
  }

 private:
  void wipe() {
    mbedtls_platform_zeroize(text_.data(), text_.size());
    text_.clear();
  }
  std::string text_;
};

}  // namespace vt::token_init
