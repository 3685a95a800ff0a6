/*
 * Checks token_format's policy bytes and PIN lengths and, only when both pass, copies the
 * zero-padded text fields and retry limits into the module's format record. Malformed policy bytes
 * give KW_ERR_ARGUMENTS before any PIN is measured against them, and nothing in the output is
 * written unless every check passes.
 */
#include "tools/keywarden/format_request.h"

#include <algorithm>
#include <cstring>
#include <string_view>

namespace vt::keywarden {
namespace {

// Stops at the first zero byte, or takes all 32 bytes when there is none, so a 32-character PIN
// keeps its full length.
std::string_view text_of(const uint8_t (&field)[KW_TEXT_FIELD]) {
  const auto* end = std::find(std::begin(field), std::end(field), uint8_t{0});
  return {reinterpret_cast<const char*>(field), static_cast<std::size_t>(end - field)};
}

void put_text(CK_UTF8CHAR (&dst)[32], std::string_view text) {
  std::memset(dst, 0, sizeof dst);
  std::memcpy(dst, text.data(), std::min(sizeof dst, text.size()));
}

bool tries_ok(uint8_t tries) { return tries >= policy::MIN_TRIES && tries <= policy::MAX_TRIES; }
// A maximum above KW_TEXT_FIELD could never be reached, since text_of yields at most 32
// characters.
bool lengths_ok(uint8_t min, uint8_t max) { return min <= max && max <= KW_TEXT_FIELD; }
bool within(std::string_view pin, uint8_t min, uint8_t max) { return pin.size() >= min && pin.size() <= max; }

}  // namespace

kw_status to_format_info(const kw_format_params& params, M_FORMAT_INFO& out) {
  const uint8_t* p = params.policy;
  if (!tries_ok(p[policy::USER_TRIES]) || !tries_ok(p[policy::SO_TRIES]) ||
      !lengths_ok(p[policy::SO_MIN], p[policy::SO_MAX]) || !lengths_ok(p[policy::USER_MIN], p[policy::USER_MAX]))
    return KW_ERR_ARGUMENTS;
  const std::string_view so_pin = text_of(params.so_pin);
  const std::string_view user_pin = text_of(params.user_pin);
  if (!within(so_pin, p[policy::SO_MIN], p[policy::SO_MAX]) || !within(user_pin, p[policy::USER_MIN], p[policy::USER_MAX]))
    return KW_ERR_POLICY;

  put_text(out.label, text_of(params.label));
  put_text(out.manufacturerID, text_of(params.manufacturer));
  put_text(out.model, text_of(params.model));
  put_text(out.soPin, so_pin);
  put_text(out.userPin, user_pin);
  out.userMaxTries = p[policy::USER_TRIES];
  out.soMaxTries = p[policy::SO_TRIES];
  out.fipsMode = KEEP_FIPS_MODE;
  out.cdSwitch = CD_SWITCH;
  return KW_OK;
}

}  // namespace vt::keywarden
