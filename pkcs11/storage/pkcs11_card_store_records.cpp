// The record files "keyObjects" (secret keys) and "ObjFileIdx" (data
// objects, each with a value file), and their in-memory caches.
#include <algorithm>
#include <array>
#include <string>
#include <vector>

#include "cardos/card_bytes.h"
#include "cardos/card_result.h"
#include "cardos/file_info_record.h"
#include "cardos/zcosapi_filemgr.h"
#include "pkcs11/storage/pkcs11_card_store.h"
#include "pkcs11/storage/record_bytes.h"
#include "pkcs11/storage/slot_bitmap.h"
#include "platform/diagnostic.h"

namespace vt {

namespace {
constexpr std::size_t HEADER_MAX = 36;
static_assert(SECRET_KEY_FILE.header_size <= HEADER_MAX && DATA_OBJECT_FILE.header_size <= HEADER_MAX);

std::span<std::uint8_t> bitmap_of(const record_file_layout& file, std::span<std::uint8_t> header) {
  return header.subspan(record_file_layout::BITMAP_AT, file.bitmap_size());
}
std::uint32_t at(const record_file_layout& file, std::size_t n) {
  return static_cast<std::uint32_t>(file.record_offset(n));
}

// The cache of a record file from records 0..highest as read and the
// header's slot map. The map is what commits a record: an add writes the
// record before it sets the bit, a deletion clears the record before the
// bit. A record whose in-use word and bit disagree was left by one of them
// cut short (a card pulled, a process killed); it is skipped, and said so.
template <class Record, std::size_t N>
void fill_cache(record_cache<Record, N>& cache, const record_file_layout& file, std::span<std::uint8_t> header,
                std::span<const std::uint8_t> records, int highest) {
  const auto map = bitmap_of(file, header);
  std::size_t used = 0;
  for (int n = 0; n <= highest; ++n) {
    const auto bytes = records.subspan(static_cast<std::size_t>(n) * Record::SIZE);
    Record r = Record::decode(bytes.template first<Record::SIZE>());
    const bool committed = bitmap_test(map, static_cast<std::size_t>(n));
    if ((r.in_use != 0) != committed) {
      const std::string line = std::string("record ") + std::to_string(n) + " of \"" + std::string(file.name) +
                               "\" on the card was left half written; it is skipped";
      platform::diagnostic(line.c_str());
      r = Record{};
    }
    if (r.in_use != 0) ++used;
    cache.put(static_cast<std::size_t>(n), r);
  }
  cache.set_used(used);
}
}  // namespace

// ---- Shared by both record files ------------------------------------------

// A deletion's result when the record file itself could not be used. The
// object was loaded from that file: "not found" there does not mean the
// object is gone (only its own value file may be missing), so it must not
// pass for a deletion.
std::uint32_t pkcs11_card_store::index_file_result(std::uint32_t r) {
  return r == SW_FILE_NOT_FOUND ? STORE_DAMAGED : r;
}

std::uint32_t pkcs11_card_store::create_record_file(const record_file_layout& file) {
  if (const std::uint32_t r = create_named_file(file.name, file.file_size(), file.access1, file.access2);
      r != CARD_OK)
    return r;
  std::array<std::uint8_t, HEADER_MAX> header{};
  std::copy(file.magic.begin(), file.magic.end(), header.begin());
  return write_header(file, header);
}

std::uint32_t pkcs11_card_store::read_header(const record_file_layout& file, std::span<std::uint8_t> header) {
  return read_exact(file.name, 0, header.first(file.header_size));
}

std::uint32_t pkcs11_card_store::write_header(const record_file_layout& file, std::span<const std::uint8_t> header) {
  return write_file(file.name, 0, header.first(file.header_size));
}

// The bit of a record in the header's map is what commits it. An add writes
// record `n` first and then the header with its bit set; a deletion writes
// the header with the bit cleared first and then clears the record. Cut
// short anywhere, either leaves the map as it was or a record whose in-use
// word disagrees with its bit, which a load skips. The header goes back with
// its magic: a file made while nobody could write it (a secret-key file
// created by a load without a PIN) has none yet.
std::uint32_t pkcs11_card_store::write_record_slot(const record_file_layout& file, std::span<std::uint8_t> header,
                                                   std::size_t n, std::span<const std::uint8_t> bytes, bool in_use) {
  std::copy(file.magic.begin(), file.magic.end(), header.begin());
  bitmap_set(bitmap_of(file, header), n, in_use);
  if (in_use) {
    if (const std::uint32_t r = write_file(file.name, at(file, n), bytes); r != CARD_OK) return r;
    return write_header(file, header);
  }
  if (const std::uint32_t r = write_header(file, header); r != CARD_OK) return r;
  return write_file(file.name, at(file, n), bytes);
}

// "keyObjects" comes back when it was lost.
std::uint32_t pkcs11_card_store::read_secret_header(std::span<std::uint8_t> header) {
  std::uint32_t r = read_header(SECRET_KEY_FILE, header);
  if (r != SW_FILE_NOT_FOUND) return r;
  if (r = create_record_file(SECRET_KEY_FILE); r != CARD_OK) return r;
  return read_header(SECRET_KEY_FILE, header);
}

// Records 0..highest used, in one chunked read.
std::uint32_t pkcs11_card_store::load_record_bytes(const record_file_layout& file, std::span<std::uint8_t> header,
                                                   std::vector<std::uint8_t>& records, int& highest) {
  highest = bitmap_highest_used(bitmap_of(file, header), file.slots);
  records.assign(static_cast<std::size_t>(highest + 1) * file.record_size, 0);
  if (records.empty()) return CARD_OK;
  return read_exact(file.name, at(file, 0), records);
}

// ---- Secret keys ----------------------------------------------------------

std::uint32_t pkcs11_card_store::init_secret_store() {
  if (!registered()) return CARD_NOT_SENT;
  secrets_.clear();
  return create_record_file(SECRET_KEY_FILE);
}

std::uint32_t pkcs11_card_store::load_secret_records() {
  if (!registered()) return CARD_NOT_SENT;
  secrets_.clear();
  file_info_record info;
  if (zcosapi_filemgr(device_).SelectByName(SECRET_KEY_FILE.name, info) == SW_FILE_NOT_FOUND) {
    if (const std::uint32_t r = create_record_file(SECRET_KEY_FILE); r != CARD_OK) return r;
  }
  std::array<std::uint8_t, HEADER_MAX> header{};
  if (const std::uint32_t r = read_header(SECRET_KEY_FILE, header); r != CARD_OK) return r;
  std::vector<std::uint8_t> records;
  int highest = -1;
  const std::uint32_t r = load_record_bytes(SECRET_KEY_FILE, header, records, highest);
  if (r == CARD_OK) fill_cache(secrets_, SECRET_KEY_FILE, header, records, highest);
  wipe(records);
  return r;
}

std::uint32_t pkcs11_card_store::add_secret_record(secret_key_record& record) {
  if (!registered()) return CARD_NOT_SENT;
  std::array<std::uint8_t, HEADER_MAX> header{};
  if (const std::uint32_t r = read_secret_header(header); r != CARD_OK) return r;
  const auto map = bitmap_of(SECRET_KEY_FILE, header);
  const int n = bitmap_lowest_free(map, SECRET_KEY_FILE.slots);
  if (n < 0) return STORE_FULL;
  record.index = static_cast<std::uint32_t>(n);
  record.in_use = 1;
  wiped_array<secret_key_record::SIZE> bytes;
  record.encode(bytes);
  if (const std::uint32_t r = write_record_slot(SECRET_KEY_FILE, header, record.index, bytes, true); r != CARD_OK)
    return r;
  secrets_.put(record.index, record);
  secrets_.set_used(bitmap_used(map, SECRET_KEY_FILE.slots));
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::update_secret_record(const secret_key_record& record) {
  if (!registered()) return CARD_NOT_SENT;
  if (record.index >= SECRET_KEY_FILE.slots) return CARD_NOT_SENT;
  wiped_array<secret_key_record::SIZE> bytes;
  record.encode(bytes);
  if (const std::uint32_t r = write_file(SECRET_KEY_FILE.name, at(SECRET_KEY_FILE, record.index), bytes);
      r != CARD_OK)
    return r;
  secrets_.put(record.index, record);
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::delete_secret_record(std::uint32_t index) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= SECRET_KEY_FILE.slots) return CARD_NOT_SENT;
  std::array<std::uint8_t, HEADER_MAX> header{};
  if (const std::uint32_t r = read_header(SECRET_KEY_FILE, header); r != CARD_OK) return index_file_result(r);
  const std::array<std::uint8_t, secret_key_record::SIZE> zeros{};
  if (const std::uint32_t r = write_record_slot(SECRET_KEY_FILE, header, index, zeros, false); r != CARD_OK)
    return index_file_result(r);
  secrets_.erase(index);
  secrets_.set_used(bitmap_used(bitmap_of(SECRET_KEY_FILE, header), SECRET_KEY_FILE.slots));
  return CARD_OK;
}

// ---- Data objects ---------------------------------------------------------

std::uint32_t pkcs11_card_store::init_data_store() {
  if (!registered()) return CARD_NOT_SENT;
  data_.clear();
  return create_record_file(DATA_OBJECT_FILE);
}

std::uint32_t pkcs11_card_store::load_data_records() {
  if (!registered()) return CARD_NOT_SENT;
  data_.clear();
  // Selected for the card's sake only: a missing file shows in the header read.
  file_info_record info;
  (void)zcosapi_filemgr(device_).SelectByName(DATA_OBJECT_FILE.name, info);
  std::array<std::uint8_t, HEADER_MAX> header{};
  if (const std::uint32_t r = read_header(DATA_OBJECT_FILE, header); r != CARD_OK) return r;
  std::vector<std::uint8_t> records;
  int highest = -1;
  if (const std::uint32_t r = load_record_bytes(DATA_OBJECT_FILE, header, records, highest); r != CARD_OK) return r;
  fill_cache(data_, DATA_OBJECT_FILE, header, records, highest);
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::add_data_record(data_object_record& record, std::span<const std::uint8_t> value) {
  if (!registered()) return CARD_NOT_SENT;
  std::array<std::uint8_t, HEADER_MAX> header{};
  if (const std::uint32_t r = read_header(DATA_OBJECT_FILE, header); r != CARD_OK) return r;
  const auto map = bitmap_of(DATA_OBJECT_FILE, header);
  const int n = bitmap_lowest_free(map, DATA_OBJECT_FILE.slots);
  if (n < 0) return STORE_FULL;
  record.index = static_cast<std::uint32_t>(n);
  record.in_use = 1;
  const std::string file = layout::data_value_name(record.index, record.is_private());
  record.set_file_name(file);
  const std::uint8_t access = record.is_private() ? layout::PIN : layout::FREE;
  std::uint32_t made = create_named_file(file, record.value_size, access, access);
  if (made == SW_FILE_EXISTS) {
    // Left by an add that never reached its record.
    if (const std::uint32_t r = delete_named_file(file); r != CARD_OK) return r;
    made = create_named_file(file, record.value_size, access, access);
  }
  if (made != CARD_OK) return made;
  if (!value.empty()) {
    if (const std::uint32_t r = write_file(file, 0, value); r != CARD_OK) return r;
  }
  std::array<std::uint8_t, data_object_record::SIZE> bytes{};
  record.encode(bytes);
  if (const std::uint32_t r = write_record_slot(DATA_OBJECT_FILE, header, record.index, bytes, true); r != CARD_OK)
    return r;
  data_.put(record.index, record);
  data_.set_used(bitmap_used(map, DATA_OBJECT_FILE.slots));
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::update_data_record(const data_object_record& record) {
  if (!registered()) return CARD_NOT_SENT;
  if (record.index >= DATA_OBJECT_FILE.slots) return CARD_NOT_SENT;
  std::array<std::uint8_t, HEADER_MAX> header{};
  if (const std::uint32_t r = read_header(DATA_OBJECT_FILE, header); r != CARD_OK) return r;
  // Only a record in use is rewritten: a free slot stays free.
  if (!bitmap_test(bitmap_of(DATA_OBJECT_FILE, header), record.index)) return CARD_NOT_SENT;
  data_object_record stored = record;
  stored.in_use = 1;
  std::array<std::uint8_t, data_object_record::SIZE> bytes{};
  stored.encode(bytes);
  if (const std::uint32_t r = write_file(DATA_OBJECT_FILE.name, at(DATA_OBJECT_FILE, stored.index), bytes);
      r != CARD_OK)
    return r;
  data_.put(stored.index, stored);
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::delete_data_record(std::uint32_t index) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= DATA_OBJECT_FILE.slots) return CARD_NOT_SENT;
  std::array<std::uint8_t, HEADER_MAX> header{};
  if (const std::uint32_t r = read_header(DATA_OBJECT_FILE, header); r != CARD_OK) return index_file_result(r);
  // The value file's name as the record gives it, before the record goes.
  std::array<std::uint8_t, data_object_record::SIZE> bytes{};
  if (const std::uint32_t r = read_exact(DATA_OBJECT_FILE.name, at(DATA_OBJECT_FILE, index), bytes); r != CARD_OK)
    return index_file_result(r);
  const data_object_record old = data_object_record::decode(bytes);
  std::string file(old.file_name_text());
  if (file != layout::data_value_name(index, true) && file != layout::data_value_name(index, false))
    file = layout::data_value_name(index, old.is_private());

  // The value file goes first: its access rights decide whether the object
  // may go, and a card that refuses leaves the object whole. A value file
  // already gone is what deletion wants; the slot must still be freed.
  if (const std::uint32_t r = delete_named_file(file); r != CARD_OK && r != SW_FILE_NOT_FOUND) return r;
  const std::array<std::uint8_t, data_object_record::SIZE> zeros{};
  if (const std::uint32_t r = write_record_slot(DATA_OBJECT_FILE, header, index, zeros, false); r != CARD_OK)
    return index_file_result(r);
  data_.erase(index);
  data_.set_used(bitmap_used(bitmap_of(DATA_OBJECT_FILE, header), DATA_OBJECT_FILE.slots));
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::read_data_value(std::uint32_t index, bool is_private, std::span<std::uint8_t> out,
                                                 std::size_t& read) {
  read = 0;
  if (!registered()) return CARD_NOT_SENT;
  if (index >= DATA_OBJECT_FILE.slots) return CARD_NOT_SENT;
  return read_file(layout::data_value_name(index, is_private), 0, out, read);
}

std::uint32_t pkcs11_card_store::write_data_value(std::uint32_t index, bool is_private,
                                                  std::span<const std::uint8_t> bytes) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= DATA_OBJECT_FILE.slots) return CARD_NOT_SENT;
  if (bytes.size() > 0xFFFF) return CARD_NO_RESPONSE;
  const std::string file = layout::data_value_name(index, is_private);
  const std::uint8_t access = is_private ? layout::PIN : layout::FREE;
  bool replaced = false;
  if (const std::uint32_t r = fit_named_file(file, bytes.size(), access, access, &replaced); r != CARD_OK) return r;
  if (replaced) {
    // A new file for a new length: the record keeps its value size in step.
    std::array<std::uint8_t, 4> length{};
    store_le32(length, 0, static_cast<std::uint32_t>(bytes.size()));
    if (const std::uint32_t r = write_file(DATA_OBJECT_FILE.name,
                                           at(DATA_OBJECT_FILE, index) + data_object_record::VALUE_SIZE_AT, length);
        r != CARD_OK)
      return r;
    if (data_.at(index).in_use != 0) data_.at(index).value_size = static_cast<std::uint32_t>(bytes.size());
  }
  return write_file(file, 0, bytes);
}

}  // namespace vt
