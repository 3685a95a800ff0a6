/*
 * Builds the fixed-layout format parameters from the tool's constant label, manufacturer, model
 * and policy plus the two PINs. The whole record is zeroed when it goes, and because it cannot be
 * copied, that zeroing covers the only copy it owns.
 */
#include "tools/token_init/format_record.h"

#include <mbedtls/platform_util.h>

#include <algorithm>
#include <cstring>

namespace vt::token_init {
namespace {

// The text followed by zero bytes, never blanks.
void put_text(std::uint8_t (&field)[KW_TEXT_FIELD], std::string_view text) {
  std::memset(field, 0, sizeof field);
  std::memcpy(field, text.data(), std::min(sizeof field, text.size()));
}

}  // namespace

format_record::format_record(std::string_view so_pin, std::string_view user_pin) {
  put_text(params_.label, TOKEN_LABEL);
  put_text(params_.manufacturer, TOKEN_MANUFACTURER);
  put_text(params_.model, TOKEN_MODEL);
  put_text(params_.so_pin, so_pin);
  put_text(params_.user_pin, user_pin);
  std::copy(TOKEN_POLICY.begin(), TOKEN_POLICY.end(), params_.policy);
}

format_record::~format_record() { mbedtls_platform_zeroize(&params_, sizeof params_); }

}  // namespace vt::token_init
