/*
 * Builds the file-system commands: select, create, delete, read, write and the data commands. Each
 * uses the 00/04 or 80/84 class, which the base picks from the secure-messaging setting. Names
 * either go through clip or field with FILE_NAME_MAX, or must pass encodable where they are sent
 * with a one-byte length. encodable also bounds offsets to 16 bits; failing it, the builder
 * returns CARD_NO_RESPONSE without building anything.
 */
#include "cardos/zCOSPrototcol_FileManager.h"

#include "cardos/card_bytes.h"

namespace vt {
namespace {

// For example, offset 70000 or a 256-byte name fails, since neither fits its two- or one-byte
// field.
bool encodable(std::string_view name, std::uint32_t offset) { return name.size() <= 0xFF && offset <= 0xFFFF; }

}  // namespace

card_result zCOSPrototcol_FileManager::build_select_mf() {
  return build("SelectFile", APDU_CASE_4_AUTO, cla_00_04(), 0xA4, 0x00, 0x00, {0x3F, 0x00}, 0);
}

card_result zCOSPrototcol_FileManager::build_select_by_name(std::string_view name) {
  std::vector<std::uint8_t> data;
  // A name longer than FILE_NAME_MAX is cut, not refused.
  byte_writer(data).text(clip(name, FILE_NAME_MAX));
  return build("SelectFile", APDU_CASE_4_AUTO, cla_00_04(), 0xA4, 0x04, 0x01, std::move(data), 0);
}

card_result zCOSPrototcol_FileManager::build_select_by_path(std::span<const std::uint8_t> path) {
  return build("SelectFile", APDU_CASE_4_AUTO, cla_00_04(), 0xA4, 0x08, 0x00,
               std::vector<std::uint8_t>(path.begin(), path.end()), 0);
}

bool zCOSPrototcol_FileManager::parse_file_info(file_info_record& out) {
  // The record is decoded only after status 0x9000.
  return parse_status() && out.decode(response_data());
}

card_result zCOSPrototcol_FileManager::build_create_directory(std::string_view name, std::uint16_t identifier,
                                                              std::uint8_t access1, std::uint8_t access2) {
  std::vector<std::uint8_t> data;
  // A directory record starts with 0, while a file record starts with 1.
  byte_writer(data).u8(0).u8(access1).u8(access2).field(name, FILE_NAME_MAX).u16(identifier);
  return build("CreateFile", APDU_CASE_3_AUTO, cla_80_84(), 0x42, 0x00, 0x00, std::move(data));
}

card_result zCOSPrototcol_FileManager::build_create_file(const create_file_args& a) {
  std::vector<std::uint8_t> data;
  byte_writer(data)
      .u8(1)
      .u8(a.type)
      .u8(a.access1)
      .u8(a.access2)
      .u8(a.access3)
      .u8(0)
      .field(a.name, FILE_NAME_MAX)
      .u16(a.identifier)
      .u8(0)
      .u16(a.size);
  return build("CreateFile", APDU_CASE_3_AUTO, cla_80_84(), 0x42, 0x00, 0x00, std::move(data));
}

card_result zCOSPrototcol_FileManager::build_delete_by_id(std::uint16_t identifier) {
  std::vector<std::uint8_t> data;
  byte_writer(data).u16(identifier);
  return build("DeleteFile", APDU_CASE_3_AUTO, cla_80_84(), 0x43, 0x02, 0x00, std::move(data));
}

card_result zCOSPrototcol_FileManager::build_delete_by_name(std::string_view name) {
  // The one-byte length prefix limits names to 255 bytes.
  if (!encodable(name, 0)) return CARD_NO_RESPONSE;
  std::vector<std::uint8_t> data;
  byte_writer(data).u8(static_cast<std::uint8_t>(name.size())).text(name);
  return build("DeleteFile", APDU_CASE_3_AUTO, cla_80_84(), 0x43, 0x03, 0x01, std::move(data));
}

card_result zCOSPrototcol_FileManager::build_read_binary(std::string_view name, std::uint32_t offset,
                                                         std::uint32_t length) {
  if (!encodable(name, offset)) return CARD_NO_RESPONSE;
  std::vector<std::uint8_t> data;
  byte_writer(data)
      .u16(static_cast<std::uint16_t>(offset))
      .u8(static_cast<std::uint8_t>(name.size()))
      .text(name);
  // The requested length goes out as Le.
  return build("ReadBinary", APDU_CASE_4_AUTO, cla_80_84(), 0x44, 0x40, 0x00, std::move(data), length);
}

card_result zCOSPrototcol_FileManager::build_update_binary(std::string_view name, std::uint32_t offset,
                                                           std::span<const std::uint8_t> bytes, std::uint8_t mode) {
  if (!encodable(name, offset)) return CARD_NO_RESPONSE;
  // Exact capacity: the mode, two offset bytes and the name length make 4, plus the name and the
  // data.
  auto data = data_buffer(4 + name.size() + bytes.size());
  byte_writer(data)
      .u8(mode)
      .u16(static_cast<std::uint16_t>(offset))
      .u8(static_cast<std::uint8_t>(name.size()))
      .text(name)
      .bytes(bytes);
  return build("UpdateBinary", APDU_CASE_3_AUTO, cla_80_84(), 0x45, 0x40, 0x00, std::move(data));
}

card_result zCOSPrototcol_FileManager::build_get_data(std::uint16_t tag) {
  // The tag is split over P1 and P2: tag 0x0102 gives P1 0x01 and P2 0x02.
  return build("GetData", APDU_CASE_2_AUTO, cla_00_04(), 0xCA, static_cast<std::uint8_t>(tag >> 8),
               static_cast<std::uint8_t>(tag), {}, 0);
}

card_result zCOSPrototcol_FileManager::build_pub_data(std::span<const std::uint8_t> text) {
  return build("PubData", APDU_CASE_3_AUTO, cla_00_04(), 0xDA, 0x01, 0x01,
               std::vector<std::uint8_t>(text.begin(), text.end()));
}

}  // namespace vt
