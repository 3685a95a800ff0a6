// The fixed-width text fields of the library, slot and token information:
// the text first, blanks after it, no terminator; text longer than the field
// is cut.
#pragma once

#include <p11-kit/pkcs11.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string_view>

namespace vt {

inline void blank_padded(CK_UTF8CHAR* field, std::size_t size, std::span<const std::uint8_t> bytes) {
  std::memset(field, ' ', size);
  std::memcpy(field, bytes.data(), std::min(size, bytes.size()));
}

inline void blank_padded(CK_UTF8CHAR* field, std::size_t size, std::string_view text) {
  blank_padded(field, size, std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// A field as the card stores it (text, then zero bytes) made fit for an
// application: everything from the first zero byte on becomes blanks.
inline void blank_padded_in_place(CK_UTF8CHAR* field, std::size_t size) {
  CK_UTF8CHAR* const end = field + size;
  std::fill(std::find(field, end, CK_UTF8CHAR{0}), end, CK_UTF8CHAR{' '});
}

}  // namespace vt
