// The format parameters token_init hands to KeyWarden's token_format: fixed
// label, manufacturer, model and PIN policy, and the PINs of the settings.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "tools/keywarden/keywarden.h"

namespace vt::token_init {

inline constexpr char TOKEN_LABEL[] = "Korvex Vantoria";
inline constexpr char TOKEN_MANUFACTURER[] = "Talvern";
inline constexpr char TOKEN_MODEL[] = "Talvern";
// User and SO retry limits, then the shortest and longest SO PIN and user PIN.
inline constexpr std::array<std::uint8_t, 6> TOKEN_POLICY{10, 10, 8, 16, 8, 16};
// The PIN lengths that policy allows both PINs.
inline constexpr std::size_t PIN_MIN = 8, PIN_MAX = 16;

class format_record {
 public:
  // PINs longer than a field are cut to it; the settings never hold such PINs.
  format_record(std::string_view so_pin, std::string_view user_pin);
  ~format_record();
  format_record(const format_record&) = delete;
  format_record& operator=(const format_record&) = delete;

  const kw_format_params& params() const { return params_; }

 private:
  kw_format_params params_{};
};

}  // namespace vt::token_init
