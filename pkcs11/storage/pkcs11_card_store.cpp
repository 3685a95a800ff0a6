// Directories, files and chunked transfer.
#include "pkcs11/storage/pkcs11_card_store.h"

#include <algorithm>
#include <array>

#include "cardos/card_result.h"
#include "cardos/file_info_record.h"
#include "cardos/zcosapi_filemgr.h"
#include "device/device_registry.h"
#include "pkcs11/storage/file_id_hash.h"
#include "pkcs11/storage/record_bytes.h"

namespace vt {

namespace {
// GetData tag whose answer is the current directory's file identifiers, packed two bytes each.
constexpr std::uint16_t TAG_FILE_IDS = 0x0106;
// Size of the buffer GetData fills; a longer reported length is cut to it.
constexpr std::size_t FILE_IDS_MAX = 2048;
}  // namespace

// check_device gives 0 while the device is registered; each card operation tests this before
// sending anything.
bool pkcs11_card_store::registered() const { return check_device(device_) == 0; }

std::uint32_t pkcs11_card_store::select_path(std::span<const std::uint8_t> path) {
  if (!registered()) return CARD_NOT_SENT;
  file_info_record info;
  // SelectByPath fills a file information record that is not used here.
  return zcosapi_filemgr(device_).SelectByPath(path, info);
}

std::uint32_t pkcs11_card_store::select_root() { return select_path(layout::ROOT_PATH); }

std::uint32_t pkcs11_card_store::select_container_dir() { return select_path(layout::CONTAINER_PATH); }

std::uint32_t pkcs11_card_store::read_file(std::string_view name, std::uint32_t offset, std::span<std::uint8_t> out,
                                           std::size_t& read) {
  read = 0;
  if (!registered()) return CARD_NOT_SENT;
  // Reads in pieces, each at `offset` plus what was already read. With a 1024-byte cap, 2500 bytes
  // are asked for as 1024, 1024 and 452.
  while (read < out.size()) {
    const std::size_t want = std::min(out.size() - read, FILE_PIECE_MAX);
    std::size_t got = 0;
    const std::uint32_t r = zcosapi_filemgr(device_).ReadBinary(
        name, offset + static_cast<std::uint32_t>(read), static_cast<std::uint32_t>(want), out.subspan(read, want),
        got);
    // A card error part-way returns at once, and `read` counts only the pieces that completed.
    if (r != CARD_OK) return r;
    read += got;
    // A piece shorter than asked means the file ended, so the loop stops and still returns CARD_OK
    // with `read` below out.size(); read_exact turns that into an error.
    if (got < want) break;
  }
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::read_whole_file(std::string_view name, std::size_t max,
                                                 std::vector<std::uint8_t>& out) {
  out.clear();
  std::size_t size = 0;
  if (const std::uint32_t r = file_size(name, size); r != CARD_OK) return r;
  // The buffer is sized from the card's reported size, capped at `max`, so a larger file is read
  // only in part without any error.
  out.assign(std::min(size, max), 0);
  std::size_t read = 0;
  const std::uint32_t r = read_file(name, 0, out, read);
  // On failure the vector is emptied; on success it is shrunk to the bytes actually read.
  out.resize(r == CARD_OK ? read : 0);
  return r;
}

// Records and headers must come back whole: a short file is an error, not
// a record padded with whatever the buffer held.
std::uint32_t pkcs11_card_store::read_exact(std::string_view name, std::uint32_t offset,
                                            std::span<std::uint8_t> out) {
  std::size_t read = 0;
  if (const std::uint32_t r = read_file(name, offset, out, read); r != CARD_OK) return r;
  // CARD_WRONG_SIZE when the file ends before `out` is full.
  return read == out.size() ? CARD_OK : CARD_WRONG_SIZE;
}

std::uint32_t pkcs11_card_store::write_pieces(std::string_view name, std::uint32_t offset,
                                              std::span<const std::uint8_t> data, std::uint8_t mode) {
  if (!registered()) return CARD_NOT_SENT;
  // Works in the same pieces as read_file: 3000 bytes go as 1024, 1024 and 952. An error stops the
  // loop, and the pieces already written stay on the card.
  for (std::size_t done = 0; done < data.size();) {
    const std::size_t n = std::min(data.size() - done, FILE_PIECE_MAX);
    const std::uint32_t r = zcosapi_filemgr(device_).UpdateBinary(
        name, offset + static_cast<std::uint32_t>(done), data.subspan(done, n), mode);
    if (r != CARD_OK) return r;
    done += n;
  }
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::write_file(std::string_view name, std::uint32_t offset,
                                            std::span<const std::uint8_t> data) {
  return write_pieces(name, offset, data, 0);
}

std::uint32_t pkcs11_card_store::rewrite_file(std::string_view name, std::span<const std::uint8_t> data) {
  return write_pieces(name, 0, data, 1);
}

std::uint32_t pkcs11_card_store::create_named_file(std::string_view name, std::size_t size, std::uint8_t access1,
                                                   std::uint8_t access2) {
  if (!registered()) return CARD_NOT_SENT;
  // The registration check comes first; 65535 is the largest size accepted.
  if (size > 0xFFFF) return CARD_NO_RESPONSE;  // no 16-bit size for it
  // The identifier is file_id_hash of the name, so it depends on the name alone.
  return zcosapi_filemgr(device_).CreateFile(layout::TYPE_BINARY, file_id_hash(name),
                                             static_cast<std::uint16_t>(size), name, access1, access2, 0);
}

std::uint32_t pkcs11_card_store::fit_named_file(std::string_view name, std::size_t size, std::uint8_t access1,
                                                std::uint8_t access2, bool* replaced) {
  if (replaced != nullptr) *replaced = false;
  std::size_t current = 0;
  // A missing file fails here with the card's status; this never creates a file that does not
  // exist yet.
  if (const std::uint32_t r = file_size(name, current); r != CARD_OK) return r;
  // Same size: nothing is sent and `replaced` stays false.
  if (current == size) return CARD_OK;
  // Delete comes before create, so if the create then fails, the old file is already gone and the
  // create's error is returned.
  if (const std::uint32_t r = delete_named_file(name); r != CARD_OK) return r;
  if (const std::uint32_t r = create_named_file(name, size, access1, access2); r != CARD_OK) return r;
  // Set only once both the delete and the create have succeeded.
  if (replaced != nullptr) *replaced = true;
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::delete_named_file(std::string_view name) {
  if (!registered()) return CARD_NOT_SENT;
  return zcosapi_filemgr(device_).DeleteByName(name);
}

std::uint32_t pkcs11_card_store::file_size(std::string_view name, std::size_t& size) {
  size = 0;
  if (!registered()) return CARD_NOT_SENT;
  file_info_record info;
  // The size comes from the file information returned by selecting the file by name in the current
  // directory.
  if (const std::uint32_t r = zcosapi_filemgr(device_).SelectByName(name, info); r != CARD_OK) return r;
  size = info.size();
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::list_file_ids(std::vector<std::uint16_t>& fids) {
  fids.clear();
  if (!registered()) return CARD_NOT_SENT;
  std::array<std::uint8_t, FILE_IDS_MAX> buffer{};
  std::size_t length = 0;
  if (const std::uint32_t r = zcosapi_filemgr(device_).GetData(TAG_FILE_IDS, buffer, length); r != CARD_OK)
    return r;
  // Guards against a reported length larger than the buffer.
  length = std::min(length, buffer.size());
  // Each identifier is two bytes, high byte first: 0x12 0x34 gives 0x1234. An odd trailing byte is
  // ignored.
  for (std::size_t at = 0; at + 1 < length; at += 2)
    fids.push_back(static_cast<std::uint16_t>((buffer[at] << 8) | buffer[at + 1]));
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::read_card_id(std::string& serial, std::string& tag) {
  serial.clear();
  tag.clear();
  // "cardid" is in root, so root is selected first, and it stays selected afterwards.
  if (const std::uint32_t r = select_root(); r != CARD_OK) return r;
  std::array<std::uint8_t, layout::CARDID_SIZE> id{};
  // The whole record must be read: a short "cardid" fails with CARD_WRONG_SIZE, and both strings
  // stay empty.
  if (const std::uint32_t r = read_exact(layout::CARDID, 0, id); r != CARD_OK) return r;
  const std::span<const std::uint8_t> bytes(id);
  // Each field stops at its first zero byte, so a zero-padded serial comes back without its
  // padding.
  serial = as_text(zero_terminated(bytes.first(layout::CARDID_SERIAL_SIZE)));
  tag = as_text(zero_terminated(bytes.subspan(layout::CARDID_TAG_OFFSET, layout::CARDID_TAG_SIZE)));
  return CARD_OK;
}

}  // namespace vt
