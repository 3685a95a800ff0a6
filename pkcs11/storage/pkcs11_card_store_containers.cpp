// "cmapfile" and "contInfo": the container map and info records, and the
// card cache counters of "cardcf".
#include <algorithm>
#include <array>
#include <functional>
#include <vector>

#include "cardos/card_result.h"
#include "pkcs11/storage/pkcs11_card_store.h"
#include "pkcs11/storage/record_bytes.h"
#include "pkcs11/common/pkcs11_vendor.h"

namespace vt {

namespace {
// Both files hold one fixed-size record per container slot, back to back; slot i starts at i times
// the record size.
constexpr std::size_t MAP_FILE_SIZE = layout::CONTAINER_SLOTS * container_map_record::SIZE;  // 688
constexpr std::size_t INFO_FILE_SIZE = layout::CONTAINER_SLOTS * container_info_record::SIZE;  // 4528
constexpr std::uint32_t OUT_OF_RANGE = static_cast<std::uint32_t>(VR_CONTAINER_OUT_OF_RANGE);

// The build fails if a change to the slot count or a record size moves these file sizes away from
// these values.
static_assert(MAP_FILE_SIZE == 688 && INFO_FILE_SIZE == 4528);

// Identifiers of the certificate files of containers 0..7, by key spec.
constexpr auto cert_fids(std::string_view prefix) {
  // Evaluated at compile time: entry i is the identifier numbered_fid gives for the prefix and i,
  // so the lookups below need no string work at run time.
  std::array<std::uint16_t, layout::CONTAINER_SLOTS> fids{};
  for (std::size_t i = 0; i < fids.size(); ++i) fids[i] = layout::numbered_fid(prefix, i);
  return fids;
}
constexpr auto EXCHANGE_CERT_FIDS = cert_fids("kxc");
constexpr auto SIGNATURE_CERT_FIDS = cert_fids("ksc");

// A fixed-size view of slot i; the caller's span must reach past the end of that slot.
std::span<std::uint8_t, container_map_record::SIZE> map_slot(std::span<std::uint8_t> file, std::size_t i) {
  return file.subspan(i * container_map_record::SIZE).first<container_map_record::SIZE>();
}
std::span<std::uint8_t, container_info_record::SIZE> info_slot(std::span<std::uint8_t> file, std::size_t i) {
  return file.subspan(i * container_info_record::SIZE).first<container_info_record::SIZE>();
}
}  // namespace

// Reads exactly the map file's size from offset 0; the buffer must be at least that long, and only
// its first MAP_FILE_SIZE bytes are filled.
std::uint32_t pkcs11_card_store::read_map_file(std::span<std::uint8_t> file) {
  return read_exact(layout::CMAPFILE, 0, file.first(MAP_FILE_SIZE));
}

std::uint32_t pkcs11_card_store::read_container_map_record(std::size_t index, container_map_record& record) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= layout::CONTAINER_SLOTS) return OUT_OF_RANGE;
  std::array<std::uint8_t, MAP_FILE_SIZE> file{};
  if (const std::uint32_t r = read_map_file(file); r != CARD_OK) return r;
  record = container_map_record::decode(map_slot(file, index));
  return CARD_OK;
}

// Read-modify-write of the whole cmapfile around one slot. The index is not checked here; the
// callers here check it first. If change returns an error the map is not written, but any card
// writes change made itself stay.
std::uint32_t pkcs11_card_store::update_map_record(
    std::size_t index, const std::function<std::uint32_t(container_map_record&)>& change) {
  std::array<std::uint8_t, MAP_FILE_SIZE> file{};
  if (const std::uint32_t r = read_map_file(file); r != CARD_OK) return r;
  container_map_record record = container_map_record::decode(map_slot(file, index));
  if (const std::uint32_t r = change(record); r != CARD_OK) return r;
  record.encode(map_slot(file, index));
  return rewrite_file(layout::CMAPFILE, file);
}

std::uint32_t pkcs11_card_store::write_container_map_record(std::size_t index, const container_map_record& record) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= layout::CONTAINER_SLOTS) return OUT_OF_RANGE;
  return update_map_record(index, [&record](container_map_record& stored) {
    stored = record;
    return std::uint32_t{CARD_OK};
  });
}

// The first slot whose flags are 0 is free. When none is, index stays -1 and the result is still
// CARD_OK, so callers must test index.
std::uint32_t pkcs11_card_store::find_free_container_slot(int& index) {
  index = -1;
  if (!registered()) return CARD_NOT_SENT;
  std::array<std::uint8_t, MAP_FILE_SIZE> file{};
  if (const std::uint32_t r = read_map_file(file); r != CARD_OK) return r;
  for (std::size_t i = 0; i < layout::CONTAINER_SLOTS; ++i) {
    if (container_map_record::decode(map_slot(file, i)).flags == 0) {
      index = static_cast<int>(i);
      break;
    }
  }
  return CARD_OK;
}

// Certificate-present bytes of records 0..n-1 from the card's file list
// (only ever set here, never cleared).
std::uint32_t pkcs11_card_store::apply_cert_flags(std::span<container_info_record> records) {
  std::vector<std::uint16_t> fids;
  if (const std::uint32_t r = list_file_ids(fids); r != CARD_OK) return r;
  const auto present = [&](std::uint16_t fid) { return std::find(fids.begin(), fids.end(), fid) != fids.end(); };
  // Records beyond CONTAINER_SLOTS are ignored, as there are no certificate identifiers for them.
  for (std::size_t i = 0; i < records.size() && i < layout::CONTAINER_SLOTS; ++i) {
    if (present(EXCHANGE_CERT_FIDS[i])) records[i].exchange_cert_present = 1;
    if (present(SIGNATURE_CERT_FIDS[i])) records[i].signature_cert_present = 1;
  }
  return CARD_OK;
}

// Every slot starts from the default record, and certificate files already on the card set their
// present bytes before the file exists. A create error, including an existing file, is returned
// unchanged.
std::uint32_t pkcs11_card_store::create_info_file() {
  std::array<container_info_record, layout::CONTAINER_SLOTS> records;
  records.fill(container_info_record::make_default());
  if (const std::uint32_t r = apply_cert_flags(records); r != CARD_OK) return r;
  if (const std::uint32_t r = create_named_file(layout::CONTINFO, INFO_FILE_SIZE, layout::FREE, layout::PIN);
      r != CARD_OK)
    return r;
  return write_info_records(records);
}

std::uint32_t pkcs11_card_store::write_info_records(std::span<const container_info_record> records) {
  // Records are packed into one buffer and written at offset 0 in one call; passing fewer than all
  // slots rewrites only the leading part.
  std::vector<std::uint8_t> file(records.size() * container_info_record::SIZE);
  for (std::size_t i = 0; i < records.size(); ++i) records[i].encode(info_slot(file, i));
  return write_file(layout::CONTINFO, 0, file);
}

// Records 0..n-1, creating a missing "contInfo" first.
std::uint32_t pkcs11_card_store::read_info_records(std::span<container_info_record> records) {
  std::vector<std::uint8_t> file(records.size() * container_info_record::SIZE);
  std::uint32_t r = read_exact(layout::CONTINFO, 0, file);
  // A missing contInfo is created with defaults, then read once more; any other error is returned
  // as is.
  if (r == SW_FILE_NOT_FOUND) {
    if (r = create_info_file(); r != CARD_OK) return r;
    r = read_exact(layout::CONTINFO, 0, file);
  }
  if (r != CARD_OK) return r;
  for (std::size_t i = 0; i < records.size(); ++i) records[i] = container_info_record::decode(info_slot(file, i));
  return CARD_OK;
}

std::uint32_t pkcs11_card_store::read_container_info_record(std::size_t index, container_info_record& record) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= layout::CONTAINER_SLOTS) return CARD_NOT_SENT;
  std::array<std::uint8_t, container_info_record::SIZE> bytes{};
  // Each slot starts at index times the record size, e.g. slot 3 begins three record lengths in.
  const auto offset = static_cast<std::uint32_t>(index * container_info_record::SIZE);
  std::uint32_t r = read_exact(layout::CONTINFO, offset, bytes);
  if (r == SW_FILE_NOT_FOUND) {
    if (r = create_info_file(); r != CARD_OK) return r;
    r = read_exact(layout::CONTINFO, offset, bytes);
  }
  if (r != CARD_OK) return r;
  record = container_info_record::decode(bytes);
  return CARD_OK;
}

// Writes one slot in place; unlike the read, it does not create a missing contInfo.
std::uint32_t pkcs11_card_store::write_container_info_record(std::size_t index,
                                                             const container_info_record& record) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= layout::CONTAINER_SLOTS) return CARD_NOT_SENT;
  std::array<std::uint8_t, container_info_record::SIZE> bytes{};
  record.encode(bytes);
  return write_file(layout::CONTINFO, static_cast<std::uint32_t>(index * container_info_record::SIZE), bytes);
}

std::uint32_t pkcs11_card_store::read_all_containers(container_table& table) {
  // The table is reset first, so no entry from a previous call survives an early return.
  table = container_table{};
  if (!registered()) return CARD_NOT_SENT;
  std::array<std::uint8_t, MAP_FILE_SIZE> file{};
  if (const std::uint32_t r = read_map_file(file); r != CARD_OK) return r;
  for (std::size_t i = 0; i < layout::CONTAINER_SLOTS; ++i) {
    table.map[i] = container_map_record::decode(map_slot(file, i));
    // highest ends as the last valid slot: with slots 1 and 4 valid, valid is 2 and highest is 4,
    // so records 0 to 4 are read below.
    if (table.map[i].valid()) {
      ++table.valid;
      table.highest = static_cast<int>(i);
    }
  }
  // Record 0 is read even without containers: that is what creates
  // "contInfo" on a freshly formatted card.
  const std::size_t wanted = static_cast<std::size_t>(std::max(table.highest, 0)) + 1;
  const std::span<container_info_record> records = std::span(table.info).first(wanted);
  if (const std::uint32_t r = read_info_records(records); r != CARD_OK) return r;
  // With no valid container the info records are left as read, without repair.
  if (table.valid == 0) return CARD_OK;

  bool repaired = false;
  // Only the records read are checked, so a record without its magic beyond the highest valid slot
  // stays as it is.
  for (auto& record : records) {
    if (!record.has_magic()) {
      record = container_info_record::make_default();
      repaired = true;
    }
  }
  if (!repaired) return CARD_OK;
  // Replaced records lost their present bytes, so these are rebuilt from the file list before the
  // records are written back.
  if (const std::uint32_t r = apply_cert_flags(records); r != CARD_OK) return r;
  return write_info_records(records);
}

std::uint32_t pkcs11_card_store::create_container_records(std::size_t index, std::string_view name) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= layout::CONTAINER_SLOTS) return CARD_NOT_SENT;
  // Info before map: if the info write fails, the map slot is left exactly as it was.
  if (const std::uint32_t r = write_container_info_record(index, container_info_record::make_default());
      r != CARD_OK)
    return r;
  return update_map_record(index, [name](container_map_record& map) {
    map.flags = container_map_record::FLAG_VALID;
    map.set_name(name);
    return std::uint32_t{CARD_OK};
  });
}

std::uint32_t pkcs11_card_store::delete_container_records(std::size_t index) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= layout::CONTAINER_SLOTS) return OUT_OF_RANGE;
  // The info slot is zeroed first, then the map slot is reset to a default-constructed record; a
  // failed info write leaves the map unchanged.
  const std::array<std::uint8_t, container_info_record::SIZE> zeros{};
  if (const std::uint32_t r =
          write_file(layout::CONTINFO, static_cast<std::uint32_t>(index * container_info_record::SIZE), zeros);
      r != CARD_OK)
    return r;
  return write_container_map_record(index, container_map_record{});
}

std::uint32_t pkcs11_card_store::remove_key_pair_records(std::size_t index, unsigned key_spec_bits) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= layout::CONTAINER_SLOTS) return OUT_OF_RANGE;
  // The info record is read and written inside the map update, so it reaches the card before the
  // map does. key_spec_bits 3 clears both pairs and 2 only the signature pair; with neither bit
  // set, both records are rewritten unchanged.
  return update_map_record(index, [&](container_map_record& map) {
    container_info_record info;
    if (const std::uint32_t r = read_container_info_record(index, info); r != CARD_OK) return r;
    for (const unsigned spec : {layout::KEY_SPEC_EXCHANGE, layout::KEY_SPEC_SIGNATURE}) {
      if ((key_spec_bits & spec) == 0) continue;  // bit 0 exchange (spec 1), bit 1 signature (spec 2)
      info.clear_keys(spec);
      map.set_key_bits(spec, 0);
    }
    return write_container_info_record(index, info);
  });
}

std::uint32_t pkcs11_card_store::set_key_pair_size(std::size_t index, unsigned key_spec, std::uint16_t bits) {
  if (!registered()) return CARD_NOT_SENT;
  if (index >= layout::CONTAINER_SLOTS) return OUT_OF_RANGE;
  return update_map_record(index, [&](container_map_record& map) {
    // The slot is marked valid whatever it was, so generating or importing a key into an unused
    // slot claims it; the info record gets its defaults only if its magic is missing, and is
    // written before the map.
    map.flags |= container_map_record::FLAG_VALID;
    map.set_key_bits(key_spec, bits);
    container_info_record info;
    if (const std::uint32_t r = read_container_info_record(index, info); r != CARD_OK) return r;
    if (!info.has_magic()) info = container_info_record::make_default();
    return write_container_info_record(index, info);
  });
}

std::uint32_t pkcs11_card_store::bump_card_cache() {
  // cardcf is created under the root directory when the card is formatted, so root is selected for
  // the update.
  if (const std::uint32_t r = select_root(); r != CARD_OK) return r;
  std::array<std::uint8_t, layout::CARDCF_USED> cf{};
  std::uint32_t r = read_exact(layout::CARDCF, 0, cf);
  // Byte 0 is set to 1 and byte 1 is a counter that wraps at 256. The 16-bit little-endian
  // counters at offsets 2 and 4 wrap at 65536, e.g. 0xFFFF becomes 0.
  if (r == CARD_OK) {
    cf[0] = 1;
    cf[1] = static_cast<std::uint8_t>(cf[1] + 1);
    store_le16(cf, 2, static_cast<std::uint16_t>(load_le16(cf, 2) + 1));
    store_le16(cf, 4, static_cast<std::uint16_t>(load_le16(cf, 4) + 1));
    r = write_file(layout::CARDCF, 0, cf);
  }
  // Back to the working directory whatever happened in "root".
  const std::uint32_t back = select_container_dir();
  // A read or write error wins over the result of selecting back.
  return r != CARD_OK ? r : back;
}

}  // namespace vt
