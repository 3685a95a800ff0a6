// The records of the card's files: "cmapfile" (container map), "contInfo"
// (container info with its key and certificate metadata), "keyObjects"
// (secret keys) and "ObjFileIdx" (data objects). Each is decoded from
// arbitrary bytes, its accessors are read, it is encoded and decoded again
// (the second round must give the same bytes), and its setters are driven
// with arbitrary values.
#include <array>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "pkcs11/storage/container_info_record.h"
#include "pkcs11/storage/container_map_record.h"
#include "pkcs11/storage/data_object_record.h"
#include "pkcs11/storage/secret_key_record.h"
#include "pkcs11/storage/slot_bitmap.h"

namespace {

using namespace vt;
using fuzz::require;

// Record bytes from the input, zero-filled to the record's size.
template <std::size_t N>
std::array<std::uint8_t, N> record_bytes(fuzz::input& in) {
  // Zero-filled first, so any part of the record that take does not supply reads as zero.
  std::array<std::uint8_t, N> out{};
  const auto b = in.take(N);
  std::copy(b.begin(), b.end(), out.begin());
  return out;
}

// decode → encode → decode → encode gives the same bytes twice.
template <class Record>
Record settled(const Record& first) {
  // The first encode turns whatever the decoder accepted into the record's own form. From there on
  // the bytes must be stable, so a is compared with its re-encoding b, not with the raw input.
  std::array<std::uint8_t, Record::SIZE> a{}, b{};
  first.encode(a);
  const Record again = Record::decode(a);
  again.encode(b);
  require(a == b);
  // Callers go on with the re-decoded record, so later checks and setters see the settled form.
  return again;
}

void within(std::span<const std::uint8_t> part, std::size_t field) { require(part.size() <= field); }

// A view over the same bytes, with no copy; it is valid only while b lives.
std::string_view text(const std::vector<std::uint8_t>& b) {
  return {reinterpret_cast<const char*>(b.data()), b.size()};
}

void map_record(fuzz::input& in) {
  const auto raw = record_bytes<container_map_record::SIZE>(in);
  container_map_record r = settled(container_map_record::decode(raw));
  require(r.name().size() <= container_map_record::NAME_CHARS);
  const std::vector<std::uint8_t> name = in.chunk();
  // set_name may shorten an over-long name.
  r.set_name(text(name));
  const std::string back = settled(r).name();
  require(back.size() <= container_map_record::NAME_CHARS);
  // The settled name must be the leading part of what was given. For example, "abcdef" settling to
  // "abc" passes, but "abd" fails.
  require(text(name).substr(0, back.size()) == back);
}

void info_record(fuzz::input& in) {
  const auto raw = record_bytes<container_info_record::SIZE>(in);
  container_info_record r = settled(container_info_record::decode(raw));
  // All four key specs are read, whatever the decoded bytes hold.
  for (const unsigned key_spec : {0u, 1u, 2u, 3u}) {
    within(r.id(key_spec), container_info_record::ID_FIELD);
    within(r.public_key(key_spec).label_bytes(), record_label::LABEL_MAX + 1);
    within(r.private_key(key_spec).label_bytes(), record_label::LABEL_MAX + 1);
    within(r.certificate(key_spec).label_bytes(), record_label::LABEL_MAX + 1);
    (void)r.has_cert(key_spec);
  }
  // Takes one of the four key specs just read, so the setters hit a slot whose getters were
  // checked.
  const unsigned key_spec = in.byte() % 4;
  const std::vector<std::uint8_t> id = in.chunk(), label = in.chunk();
  r.set_id(key_spec, id);
  r.private_key(key_spec).set_label(label);
  // Clearing comes after the id and label are set, so the round trip is also checked on a record
  // with cleared keys.
  if (in.flag()) r.clear_keys(key_spec);
  const container_info_record back = settled(r);
  within(back.id(key_spec), container_info_record::ID_FIELD);
}

void secret_record(fuzz::input& in) {
  const auto raw = record_bytes<secret_key_record::SIZE>(in);
  secret_key_record r = settled(secret_key_record::decode(raw));
  within(r.label_bytes(), record_label::LABEL_MAX + 1);
  within(r.id_bytes(), secret_key_record::ID_FIELD);
  within(r.key(), secret_key_record::KEY_FIELD);
  const std::vector<std::uint8_t> label = in.chunk(), id = in.chunk(), key = in.chunk();
  r.set_label(label);
  r.set_id(id);
  r.set_key(key);
  const secret_key_record back = settled(r);
  // A key longer than KEY_FIELD must come back empty, not cut. One of exactly KEY_FIELD bytes
  // keeps its size.
  require(back.key().size() == (key.size() <= secret_key_record::KEY_FIELD ? key.size() : 0));
}

void data_record(fuzz::input& in) {
  const auto raw = record_bytes<data_object_record::SIZE>(in);
  data_object_record r = settled(data_object_record::decode(raw));
  within(r.label_bytes(), data_object_record::TEXT_FIELD);
  within(r.application_bytes(), data_object_record::TEXT_FIELD);
  within(r.object_id_bytes(), data_object_record::OBJECT_ID_FIELD);
  require(r.file_name_text().size() <= data_object_record::FILE_NAME_FIELD);
  const std::vector<std::uint8_t> label = in.chunk(), application = in.chunk(), oid = in.chunk(), file = in.chunk();
  r.set_label(label);
  r.set_application(application);
  r.set_object_id(oid);
  r.set_file_name(text(file));
  const data_object_record back = settled(r);
  // After the setters the file name must be strictly shorter than the field, while the decoded
  // name above may fill it. So set_file_name always leaves at least one byte unused.
  require(back.file_name_text().size() < data_object_record::FILE_NAME_FIELD);
}

void bitmap(fuzz::input& in) {
  auto map = record_bytes<8>(in);
  // Gives a multiple of 8 from 8 to 64 slots over the 8-byte map. For example, a byte of 3 gives 8
  // * 4 = 32 slots.
  const std::size_t slots = 8 * (1 + in.byte() % 8);
  const int highest = bitmap_highest_used(map, slots);
  const int lowest_free = bitmap_lowest_free(map, slots);
  // Only the upper bound is required here; a negative result is allowed.
  require(highest < static_cast<int>(slots) && lowest_free < static_cast<int>(slots));
  require(bitmap_used(map, slots) <= slots);
  if (lowest_free >= 0) {
    // Setting the lowest free slot must make that same slot test as used.
    bitmap_set(map, static_cast<std::size_t>(lowest_free), true);
    require(bitmap_test(map, static_cast<std::size_t>(lowest_free)));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::input in(data, size);
  // The first byte picks one of five kinds. For example, 7 % 5 = 2 takes the secret-key record.
  switch (in.byte() % 5) {
    case 0:
      map_record(in);
      break;
    case 1:
      info_record(in);
      break;
    case 2:
      secret_record(in);
      break;
    case 3:
      data_record(in);
      break;
    default:
      bitmap(in);
      break;
  }
  return 0;
}
