/*
 * Builds the key-pair commands under the 80/84 class and decodes their replies from the base's
 * response buffer. Each build method lays out the command data with byte_writer and calls the base
 * build. Each parse method first requires status 0x9000, then checks the data length against the
 * caller's buffer before copying. The bit length of a public-key blob is byte-reversed on the way
 * out and again on the way back.
 */
#include "cardos/zCOSPrototcol_AsymManager.h"

#include <algorithm>

#include "cardos/card_bytes.h"

namespace vt {
namespace {

// Byte count of the bit length that leads a public-key blob.
constexpr std::size_t BLOB_BITS = 4;

std::string_view operation_name(std::uint8_t ins) {
  switch (ins) {
    case INS_ASYM_SIGN: return "AsymSign";
    case INS_ASYM_EN_DECRYPT: return "AsymEnDecrypt";
    // INS_ASYM_KEY_OPERATION and any other instruction share this name.
    default: return "AsymKeyOperation";
  }
}

}  // namespace

card_result zCOSPrototcol_AsymManager::build_gen_keypair(std::uint16_t public_file, std::uint16_t private_file,
                                                        std::uint32_t algorithm, std::uint8_t mode) {
  std::vector<std::uint8_t> data;
  // Ten bytes: two file ids, the algorithm, a zero byte and the mode.
  byte_writer(data).u16(public_file).u16(private_file).u32(algorithm).u8(0).u8(mode);
  return build("AsymGenKeypair", APDU_CASE_4_AUTO, cla_80_84(), 0x81, 0x00, 0x00, std::move(data), 0);
}

card_result zCOSPrototcol_AsymManager::build_import_pub(std::uint16_t file, std::uint32_t algorithm,
                                                       std::uint8_t mode, std::span<const std::uint8_t> blob) {
  std::vector<std::uint8_t> data;
  byte_writer(data).u16(file).u32(algorithm).u8(0).u8(mode).bytes(blob);
  // Only the copy inside the command is reversed, so the caller's blob is untouched; a blob under
  // four bytes goes out unchanged.
  const auto at = data.end() - static_cast<std::ptrdiff_t>(blob.size());
  if (blob.size() >= BLOB_BITS) std::reverse(at, at + BLOB_BITS);
  return build("AsymImportPub", APDU_CASE_3_AUTO, cla_80_84(), 0x82, 0x01, 0x00, std::move(data));
}

card_result zCOSPrototcol_AsymManager::build_import_pri(std::uint16_t file, std::uint16_t second,
                                                       std::uint32_t algorithm, std::uint8_t mode,
                                                       std::span<const std::uint8_t> wrapped_key) {
  // Reserved exactly: 2 + 2 + 4 + 1 + 1 = 10 header bytes plus the wrapped key.
  auto data = data_buffer(10 + wrapped_key.size());
  byte_writer(data).u16(file).u16(second).u32(algorithm).u8(0).u8(mode).bytes(wrapped_key);
  return build("AsymImportPri", APDU_CASE_3_AUTO, cla_80_84(), 0x83, 0x00, 0x01, std::move(data));
}

card_result zCOSPrototcol_AsymManager::build_export_pub(std::uint16_t file) {
  std::vector<std::uint8_t> data;
  byte_writer(data).u16(file);
  return build("AsymExportPub", APDU_CASE_4_AUTO, cla_80_84(), 0x84, 0x01, 0x00, std::move(data), 0);
}

bool zCOSPrototcol_AsymManager::parse_export_pub(std::uint32_t& algorithm, std::span<std::uint8_t> blob,
                                                 std::size_t& blob_length) {
  if (!parse_status()) return false;
  const auto data = response_data();
  // Needs the 6-byte prefix and the 4-byte bit length. For example, 138 bytes of data give a
  // 132-byte blob, which must fit `blob`.
  if (data.size() < 6 + BLOB_BITS || data.size() - 6 > blob.size()) return false;
  algorithm = get_u32(data, 0);
  const auto wire_blob = data.subspan(6);
  std::copy(wire_blob.begin(), wire_blob.end(), blob.begin());
  std::reverse(blob.begin(), blob.begin() + BLOB_BITS);
  blob_length = wire_blob.size();
  return true;
}

card_result zCOSPrototcol_AsymManager::build_private_operation(std::uint8_t ins, std::uint16_t file,
                                                              std::uint32_t hash_id,
                                                              std::span<const std::uint8_t> data) {
  // Six bytes cover the file id plus the hash id, which only signing adds.
  auto bytes = data_buffer(6 + data.size());
  byte_writer w(bytes);
  w.u16(file);
  if (ins == INS_ASYM_SIGN) w.u32(hash_id);
  w.bytes(data);
  const std::uint8_t p1 = ins == INS_ASYM_SIGN ? 0x01 : 0x00;
  return build(operation_name(ins), APDU_CASE_4_AUTO, cla_80_84(), ins, p1, 0x00, std::move(bytes), 0);
}

bool zCOSPrototcol_AsymManager::parse_operation_result(std::uint32_t& value, std::span<std::uint8_t> out,
                                                       std::size_t& length) {
  if (!parse_status()) return false;
  const auto data = response_data();
  // For example, 260 bytes of data give `value` from the first four and 256 result bytes.
  if (data.size() < 4 || data.size() - 4 > out.size()) return false;
  value = get_u32(data, 0);
  std::copy(data.begin() + 4, data.end(), out.begin());
  length = data.size() - 4;
  return true;
}

}  // namespace vt
