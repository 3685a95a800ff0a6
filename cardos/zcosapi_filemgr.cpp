/*
 * Runs each file command as one exchange on a fresh file protocol object. A null device gives
 * CARD_NOT_SENT before anything is built, and a failed build or exchange returns its own result. A
 * response the parse step rejects gives the card's status word. The select commands decode a file
 * information record, ReadBinary and GetData copy response data into caller buffers, and the rest
 * only check the status.
 */
#include "cardos/zcosapi_filemgr.h"

#include "cardos/zCOSPrototcol_FileManager.h"

namespace vt {

card_result zcosapi_filemgr::SelectMF(file_info_record& info) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_FileManager p(*device_, sm_enabled_);
  return run(p, p.build_select_mf(), [&] { return p.parse_file_info(info); });
}

card_result zcosapi_filemgr::SelectByName(std::string_view name, file_info_record& info) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_FileManager p(*device_, sm_enabled_);
  return run(p, p.build_select_by_name(name), [&] { return p.parse_file_info(info); });
}

card_result zcosapi_filemgr::SelectByPath(std::span<const std::uint8_t> path, file_info_record& info) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_FileManager p(*device_, sm_enabled_);
  return run(p, p.build_select_by_path(path), [&] { return p.parse_file_info(info); });
}

card_result zcosapi_filemgr::CreateDirectory(std::string_view name, std::uint16_t identifier,
                                             std::uint8_t access1, std::uint8_t access2) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_FileManager p(*device_, sm_enabled_);
  return run_status(p, p.build_create_directory(name, identifier, access1, access2));
}

card_result zcosapi_filemgr::CreateFile(std::uint8_t type, std::uint16_t identifier, std::uint16_t size,
                                        std::string_view name, std::uint8_t access1, std::uint8_t access2,
                                        std::uint8_t access3) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_FileManager p(*device_, sm_enabled_);
  // The arguments are packed in create_file_args field order: type, identifier, size, name, then
  // the three access bytes.
  return run_status(p, p.build_create_file({type, identifier, size, name, access1, access2, access3}));
}

card_result zcosapi_filemgr::DeleteById(std::uint16_t identifier) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_FileManager p(*device_, sm_enabled_);
  return run_status(p, p.build_delete_by_id(identifier));
}

card_result zcosapi_filemgr::DeleteByName(std::string_view name) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_FileManager p(*device_, sm_enabled_);
  return run_status(p, p.build_delete_by_name(name));
}

card_result zcosapi_filemgr::ReadBinary(std::string_view name, std::uint32_t offset, std::uint32_t length,
                                        std::span<std::uint8_t> buffer, std::size_t& read) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_FileManager p(*device_, sm_enabled_);
  // The target span is cut so parse_copy_out never has more room than was asked for. Example: a
  // 4096-byte buffer with length 1024 gives a 1024-byte target. A 100-byte buffer with length 1024
  // gives 100 bytes while the card is still asked for 1024.
  const auto out = buffer.first(std::min<std::size_t>(buffer.size(), length));
  return run(p, p.build_read_binary(name, offset, length), [&] { return p.parse_copy_out(out, read); });
}

card_result zcosapi_filemgr::UpdateBinary(std::string_view name, std::uint32_t offset,
                                          std::span<const std::uint8_t> data, std::uint8_t mode) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_FileManager p(*device_, sm_enabled_);
  // mode goes to the builder unchanged, so the caller chooses between whole-object and offset
  // writes.
  return run_status(p, p.build_update_binary(name, offset, data, mode));
}

card_result zcosapi_filemgr::GetData(std::uint16_t tag, std::span<std::uint8_t> buffer, std::size_t& length) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_FileManager p(*device_, sm_enabled_);
  // The build takes only the tag, so the whole buffer is the only bound on how much can be copied.
  return run(p, p.build_get_data(tag), [&] { return p.parse_copy_out(buffer, length); });
}

card_result zcosapi_filemgr::PubData(std::span<const std::uint8_t> text) {
  if (device_ == nullptr) return CARD_NOT_SENT;
  zCOSPrototcol_FileManager p(*device_, sm_enabled_);
  return run_status(p, p.build_pub_data(text));
}

}  // namespace vt
