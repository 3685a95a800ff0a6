// Key-pair commands: generation and import into card key files, public-key
// export, and the private-key operations the card performs itself.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "cardos/zcosapi_base.h"

namespace vt {

// Key files of container n (0 to 7): public 0x4100 + n (key spec 1) or
// 0x4400 + n (key spec 2); the private file is the public one + 0x100.
inline constexpr std::uint16_t KEY_FILE_PUBLIC_EXCHANGE = 0x4100;
inline constexpr std::uint16_t KEY_FILE_PUBLIC_SIGNATURE = 0x4400;
inline constexpr std::uint16_t KEY_FILE_PRIVATE_OFFSET = 0x100;
inline constexpr std::size_t RSA_PUBLIC_BLOB_SIZE = 264;
inline constexpr std::size_t RSA_PRIVATE_BLOB_SIZE = 904;

class zcosapi_keypairmgr : public zcosapi_base {
 public:
  using zcosapi_base::zcosapi_base;

  card_result AsymGenKeypair(std::uint16_t public_file, std::uint16_t private_file, std::uint32_t algorithm,
                             std::uint8_t mode);
  // `blob` keeps its bit length little-endian; it is sent big-endian.
  card_result AsymImportPub(std::uint16_t file, std::uint32_t algorithm, std::uint8_t mode,
                            std::span<const std::uint8_t> blob);
  // `wrapped_key` is sent as it is.
  card_result AsymImportPri(std::uint16_t file, std::uint16_t second, std::uint32_t algorithm, std::uint8_t mode,
                            std::span<const std::uint8_t> wrapped_key);
  // The key's algorithm and public-key blob (bit length turned little-endian).
  card_result AsymExportPub(std::uint16_t file, std::uint32_t& algorithm, std::span<std::uint8_t> blob,
                            std::size_t& blob_length);
  // `value` receives the 32-bit value ahead of the result bytes.
  card_result AsymSign(std::uint16_t file, std::uint32_t hash_id, std::span<const std::uint8_t> data,
                       std::uint32_t& value, std::span<std::uint8_t> out, std::size_t& length);
  card_result AsymEnDecrypt(std::uint16_t file, std::span<const std::uint8_t> data, std::uint32_t& value,
                            std::span<std::uint8_t> out, std::size_t& length);
  card_result AsymKeyOperation(std::uint16_t file, std::span<const std::uint8_t> data, std::uint32_t& value,
                               std::span<std::uint8_t> out, std::size_t& length);

 private:
  card_result operation(std::uint8_t ins, std::uint16_t file, std::uint32_t hash_id,
                        std::span<const std::uint8_t> data, std::uint32_t& value, std::span<std::uint8_t> out,
                        std::size_t& length);
};

}  // namespace vt
