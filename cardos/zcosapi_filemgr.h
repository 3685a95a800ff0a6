// File commands, "GetData" and "PubData". Files are read and written by name
// and offset; callers cut large transfers into pieces of at most 1024 bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

#include "cardos/file_info_record.h"
#include "cardos/zcosapi_base.h"

namespace vt {

// Largest piece of one "ReadBinary" or "UpdateBinary".
inline constexpr std::size_t FILE_PIECE_MAX = 1024;

class zcosapi_filemgr : public zcosapi_base {
 public:
  using zcosapi_base::zcosapi_base;

  // A response that does not decode gives 0x9000.
  card_result SelectMF(file_info_record& info);
  card_result SelectByName(std::string_view name, file_info_record& info);
  card_result SelectByPath(std::span<const std::uint8_t> path, file_info_record& info);
  card_result CreateDirectory(std::string_view name, std::uint16_t identifier, std::uint8_t access1,
                              std::uint8_t access2);
  card_result CreateFile(std::uint8_t type, std::uint16_t identifier, std::uint16_t size, std::string_view name,
                         std::uint8_t access1, std::uint8_t access2, std::uint8_t access3);
  card_result DeleteById(std::uint16_t identifier);
  card_result DeleteByName(std::string_view name);
  // Asks for `length` bytes at `offset`; succeeds with no more than that (and
  // no more than buffer.size()), setting `read`.
  card_result ReadBinary(std::string_view name, std::uint32_t offset, std::uint32_t length,
                         std::span<std::uint8_t> buffer, std::size_t& read);
  // Mode 1 for whole-object writes from offset 0, 0 for writes at an offset.
  card_result UpdateBinary(std::string_view name, std::uint32_t offset, std::span<const std::uint8_t> data,
                           std::uint8_t mode);
  // The data object `tag`, copied into `buffer` when it fits.
  card_result GetData(std::uint16_t tag, std::span<std::uint8_t> buffer, std::size_t& length);
  card_result PubData(std::span<const std::uint8_t> text);
};

}  // namespace vt
