/*
 * Provides a memory wipe through mbed TLS's zeroize routine and a hex-to-bytes parser.
 */
#include "simulator/vtsim/bytes.h"

#include <mbedtls/platform_util.h>

namespace vtsim {

void wipe(void* data, std::size_t size) {
  if (data != nullptr && size != 0) mbedtls_platform_zeroize(data, size);
}

bytes from_hex(std::string_view text) {
  bytes out;
  int high = -1;
  for (char c : text) {
    int v = -1;
    if (c >= '0' && c <= '9') v = c - '0';
    else if (c >= 'a' && c <= 'f') v = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') v = c - 'A' + 10;
    // Non-hex characters are skipped, so "0a:1b" gives {0A 1B}; a final unpaired digit is dropped.
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      out.push_back(static_cast<std::uint8_t>((high << 4) | v));
      high = -1;
    }
  }
  return out;
}

}  // namespace vtsim
