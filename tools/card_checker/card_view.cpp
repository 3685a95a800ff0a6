/*
 * Turns the module's card store into read-only helpers for the checker: file size and whole-file
 * reads by name, key-file details selected by path, and data items by tag, all returning
 * card_result codes that describe puts into words. Callers such as the certificate check get a
 * file's size first and pass it to read, which then demands exactly that many bytes.
 */
#include "tools/card_checker/card_view.h"

#include <array>
#include <cstdio>

#include "cardos/zcosapi_filemgr.h"
#include "pkcs11/storage/card_layout.h"

namespace vt::checker {

std::string describe(card_result r) {
  char text[64];
  switch (r) {
    case CARD_NOT_SENT:
      return "the command could not be sent (reader or card gone?)";
    case CARD_NO_RESPONSE:
      return "no usable answer from the card";
    case CARD_SM_FAILURE:
      return "a secure-messaging or framing failure";
    case CARD_WRONG_SIZE:
      return "an answer of the wrong size";
    default:
      // Codes other than the four named ones print as four upper-case hex digits after "card
      // status".
      std::snprintf(text, sizeof text, "card status %04X", static_cast<unsigned>(r));
      return text;
  }
}

std::string printable(std::string_view text) {
  std::string out;
  // Stops at 63 characters and turns every byte outside 0x20 to 0x7E, each byte of a multi-byte
  // UTF-8 character included, into '?'.
  for (const char c : text.substr(0, 63)) out += (c >= 0x20 && c < 0x7F) ? c : '?';
  return out;
}

std::optional<std::size_t> card_view::file_size(std::string_view name, card_result& r) {
  std::size_t size = 0;
  r = store_.file_size(name, size);
  // Only "file not found" gives nullopt. Any other error still returns a size of 0 and leaves the
  // error in r, so callers must check r as well.
  if (r == SW_FILE_NOT_FOUND) return std::nullopt;
  return size;
}

card_result card_view::read(std::string_view name, std::size_t size, std::vector<std::uint8_t>& out) {
  // The buffer is sized up front, so a shorter file gives CARD_WRONG_SIZE instead of a short
  // vector.
  out.assign(size, 0);
  std::size_t got = 0;
  const card_result r = store_.read_file(name, 0, out, got);
  if (r != CARD_OK) return r;
  return got == size ? CARD_OK : CARD_WRONG_SIZE;
}

card_result card_view::key_file(std::uint16_t fid, key_file_info& info) {
  info = {};
  std::array<std::uint8_t, 8> path{};
  std::copy(layout::CONTAINER_PATH.begin(), layout::CONTAINER_PATH.end(), path.begin());
  // Bytes 6 and 7 of the path take the file id, high byte first, after the container path.
  path[6] = static_cast<std::uint8_t>(fid >> 8);
  path[7] = static_cast<std::uint8_t>(fid);
  file_info_record record;
  const card_result r = zcosapi_filemgr(device()).SelectByPath(path, record);
  // A missing key file is not an error: the result is CARD_OK with exists left false.
  if (r == SW_FILE_NOT_FOUND) return CARD_OK;
  if (r != CARD_OK) return r;
  info.exists = true;
  info.type = record.type();
  // Algorithm, bits and the private flag are read only for public and private key files; other
  // types keep zeros.
  if (info.type == layout::TYPE_PUBLIC_KEY || info.type == layout::TYPE_PRIVATE_KEY) {
    info.algorithm = record.host_u32(25);
    info.bits = record.host_u16(29);
    info.has_private = record.bytes[32] != 0;
  }
  return CARD_OK;
}

card_result card_view::data_item(std::uint16_t tag, std::vector<std::uint8_t>& out) {
  // Room for up to 256 bytes; on any error the output ends up empty.
  out.assign(256, 0);
  std::size_t length = 0;
  const card_result r = zcosapi_filemgr(device()).GetData(tag, out, length);
  out.resize(r == CARD_OK ? length : 0);
  return r;
}

}  // namespace vt::checker
