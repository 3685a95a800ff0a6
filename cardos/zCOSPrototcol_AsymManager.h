// Command builders and response decoders of the key-pair commands. Public-key
// blobs hold their leading bit length little-endian in the library and
// big-endian on the wire: the first four bytes are reversed both ways here.
#pragma once

#include <cstdint>
#include <span>

#include "cardos/zCOSProtocol_Base.h"

namespace vt {

// Instruction bytes of the private-key operations.
inline constexpr std::uint8_t INS_ASYM_EN_DECRYPT = 0x87;
inline constexpr std::uint8_t INS_ASYM_KEY_OPERATION = 0x88;
inline constexpr std::uint8_t INS_ASYM_SIGN = 0x89;

class zCOSPrototcol_AsymManager : public zCOSProtocol_Base {
 public:
  using zCOSProtocol_Base::zCOSProtocol_Base;

  card_result build_gen_keypair(std::uint16_t public_file, std::uint16_t private_file, std::uint32_t algorithm,
                                std::uint8_t mode);
  card_result build_import_pub(std::uint16_t file, std::uint32_t algorithm, std::uint8_t mode,
                               std::span<const std::uint8_t> blob);
  card_result build_import_pri(std::uint16_t file, std::uint16_t second, std::uint32_t algorithm, std::uint8_t mode,
                               std::span<const std::uint8_t> wrapped_key);
  card_result build_export_pub(std::uint16_t file);
  // Algorithm (32-bit), two bytes, then the blob (at least its bit length).
  bool parse_export_pub(std::uint32_t& algorithm, std::span<std::uint8_t> blob, std::size_t& blob_length);
  // "AsymSign" carries the hash identifier; the other two operations do not.
  card_result build_private_operation(std::uint8_t ins, std::uint16_t file, std::uint32_t hash_id,
                                      std::span<const std::uint8_t> data);
  // A 32-bit value, then the result bytes.
  bool parse_operation_result(std::uint32_t& value, std::span<std::uint8_t> out, std::size_t& length);
};

}  // namespace vt
