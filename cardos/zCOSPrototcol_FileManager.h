// Command builders and response decoders of the file commands, "GetData" and
// "PubData". Names longer than the card's 16-character name fields are cut
// for "CreateFile" and "SelectFile" by name; a name or offset that cannot be
// encoded at all fails the build (result 2).
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

#include "cardos/file_info_record.h"
#include "cardos/zCOSProtocol_Base.h"

namespace vt {

inline constexpr std::size_t FILE_NAME_MAX = 16;

struct create_file_args {
  std::uint8_t type = 0;
  std::uint16_t identifier = 0;
  std::uint16_t size = 0;
  std::string_view name;
  std::uint8_t access1 = 0, access2 = 0, access3 = 0;
};

class zCOSPrototcol_FileManager : public zCOSProtocol_Base {
 public:
  using zCOSProtocol_Base::zCOSProtocol_Base;

  card_result build_select_mf();
  card_result build_select_by_name(std::string_view name);
  // A sequence of big-endian 16-bit identifiers starting with 3F 00.
  card_result build_select_by_path(std::span<const std::uint8_t> path);
  bool parse_file_info(file_info_record& out);

  card_result build_create_directory(std::string_view name, std::uint16_t identifier, std::uint8_t access1,
                                     std::uint8_t access2);
  card_result build_create_file(const create_file_args& args);
  card_result build_delete_by_id(std::uint16_t identifier);
  card_result build_delete_by_name(std::string_view name);
  card_result build_read_binary(std::string_view name, std::uint32_t offset, std::uint32_t length);
  card_result build_update_binary(std::string_view name, std::uint32_t offset, std::span<const std::uint8_t> data,
                                  std::uint8_t mode);
  card_result build_get_data(std::uint16_t tag);
  card_result build_pub_data(std::span<const std::uint8_t> text);
};

}  // namespace vt
