// CKA_EC_POINT: the uncompressed point 04 ‖ X ‖ Y, which the module gives
// out wrapped in a DER OCTET STRING (04 len 04 ‖ X ‖ Y), as PKCS#11 has it.
// The card keeps and exports the bare coordinates; applications may give
// either form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vt {

// The point inside a CKA_EC_POINT value: unwrapped when the value is a DER
// OCTET STRING holding an uncompressed point of `coordinate`-byte
// coordinates, else the value as it is (the bare point, or something the
// caller refuses).
inline std::span<const std::uint8_t> ec_point_unwrapped(std::span<const std::uint8_t> value, std::size_t coordinate) {
  const std::size_t raw = 1 + 2 * coordinate;
  const std::size_t header = raw < 0x80 ? 2 : 3;
  if (value.size() != header + raw || value[0] != 0x04) return value;
  const bool length_ok = header == 2 ? value[1] == raw : value[1] == 0x81 && value[2] == raw;
  if (!length_ok || value[header] != 0x04) return value;
  return value.subspan(header);
}

// The value given out for an uncompressed point (at most 255 bytes).
inline std::vector<std::uint8_t> ec_point_wrapped(std::span<const std::uint8_t> point) {
  std::vector<std::uint8_t> out{0x04};
  if (point.size() >= 0x80) out.push_back(0x81);
  out.push_back(static_cast<std::uint8_t>(point.size()));
  out.insert(out.end(), point.begin(), point.end());
  return out;
}

}  // namespace vt
