// What the format hands to the layout creation: the identity written into
// "cardid" and the two PINs with their retry limits. The PIN texts are only
// viewed, never copied.
#pragma once

#include <cstdint>
#include <string_view>

namespace vt {

struct layout_request {
  std::string_view serial;  // 16 characters; a shorter one is zero-padded
  std::string_view tag;     // application tag, at most 12 bytes
  std::string_view so_pin;  // PIN 1
  std::uint8_t so_max_tries = 15;
  std::string_view user_pin;  // PIN 2
  std::uint8_t user_max_tries = 10;
};

}  // namespace vt
