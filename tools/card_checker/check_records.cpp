// The two record files: "ObjFileIdx" with the data objects' value files, and
// "keyObjects" with the secret keys. The module loads the records the bitmap
// counts, in index order, taking every record whose in-use word is set: a
// stale in-use word or a record at the wrong index shows as a wrong object.
#include <algorithm>

#include "cardos/card_bytes.h"
#include "pkcs11/storage/card_layout.h"
#include "pkcs11/storage/data_object_record.h"
#include "pkcs11/storage/file_id_hash.h"
#include "pkcs11/storage/record_bytes.h"
#include "pkcs11/storage/record_file_layout.h"
#include "pkcs11/storage/secret_key_record.h"
#include "pkcs11/storage/slot_bitmap.h"
#include "tools/card_checker/checks.h"

namespace vt::checker {
namespace {

bool all_zero(std::span<const std::uint8_t> bytes) {
  return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// The header of a record file: magic, then the bitmap, then zeros. False
// when the file cannot be used at all.
bool check_header(check_context& c, const record_file_layout& file, std::span<const std::uint8_t> bytes) {
  // std::equal compares the first magic.size() bytes; a read result guarantees bytes holds
  // file_size() bytes.
  if (!std::equal(file.magic.begin(), file.magic.end(), bytes.begin())) {
    c.problem(quoted(file.name) + " does not start with its magic " +
              quoted(std::string_view(reinterpret_cast<const char*>(file.magic.data()), file.magic.size())) +
              ": the file is damaged");
    return false;
  }
  // The span runs from the end of the bitmap to the end of the header, header_size minus BITMAP_AT
  // minus bitmap_size bytes long; stray bytes there are a note and the file is still used.
  if (!all_zero(bytes.subspan(record_file_layout::BITMAP_AT + file.bitmap_size(),
                              file.header_size - record_file_layout::BITMAP_AT - file.bitmap_size())))
    c.note(quoted(file.name) + " has bytes set in its header past the bitmap");
  return true;
}

std::span<const std::uint8_t> bitmap_of(const record_file_layout& file, std::span<const std::uint8_t> bytes) {
  return bytes.subspan(record_file_layout::BITMAP_AT, file.bitmap_size());
}

std::span<const std::uint8_t> record_bytes(const record_file_layout& file, std::span<const std::uint8_t> bytes,
                                           std::size_t n) {
  // The span is record_size bytes at record_offset(n); callers then take only the first SIZE bytes
  // of it to decode.
  return bytes.subspan(file.record_offset(n), file.record_size);
}

// What a record whose bit is clear says about itself.
void free_record(check_context& c, const std::string& who, std::uint32_t in_use, std::span<const std::uint8_t> raw) {
  // An add cut short before it set the bit leaves this; the module skips it.
  if (in_use != 0)
    c.note(who + ": the bitmap has it free but it is still marked in use (an unfinished write); the module skips it");
  else if (!all_zero(raw))
    c.note(who + " is free but not cleared");
}

void check_data_record(check_context& c, std::size_t n, const data_object_record& rec) {
  // The index and label name the record in every finding about it.
  const std::string who = "data object record " + std::to_string(n) + " (" + quoted(as_text(rec.label_bytes())) + ")";
  std::vector<std::string> issues;
  // Only an in-use word of exactly 1 fits a bitmap-used record; every issue collects in the list
  // and becomes one problem at the end.
  if (rec.in_use != 1)
    issues.push_back("the bitmap has it in use but its in-use word is " + std::to_string(rec.in_use));
  // The module takes records by position, so a record naming another index would load as the wrong
  // object.
  if (rec.index != n) issues.push_back("it names itself record " + std::to_string(rec.index));
  if (rec.label_length > data_object_record::TEXT_FIELD || rec.application_length > data_object_record::TEXT_FIELD ||
      rec.object_id_length > data_object_record::OBJECT_ID_FIELD)
    issues.push_back("it gives a label, application or object ID longer than its field");
  // Unknown flag bits give a separate note and do not join issues, so on their own they never make
  // the record a problem.
  if ((rec.flags & ~(DATA_FLAG_PRIVATE | DATA_FLAG_MODIFIABLE)) != 0) c.note(who + " has unknown flag bits set");

  // The expected value file name depends on n and on privacy; the name of the other kind is kept
  // to spot a leftover file.
  const std::string file = layout::data_value_name(n, rec.is_private());
  const std::string other = layout::data_value_name(n, !rec.is_private());
  // The branches stop at the first failing step: a wrong name, then absence from the "mscp"
  // listing, then select, size and read.
  if (rec.file_name_text() != file) {
    issues.push_back("it names its value file " + quoted(rec.file_name_text()) + " where " + quoted(file) +
                     " belongs (" + (rec.is_private() ? "private" : "public") + " object)");
  } else if (!c.has_file(file_id_hash(file))) {
    issues.push_back("its value file " + quoted(file) + " is missing");
  } else {
    if (c.has_file(file_id_hash(other)))
      c.note(who + ": the file " + quoted(other) + " of the other kind is also on the card");
    card_result r = CARD_OK;
    // If the select fails, value_or leaves 0, but r is tested first, so that 0 is never compared
    // with value_size.
    const std::size_t size = c.card.file_size(file, r).value_or(0);
    if (r != CARD_OK) {
      issues.push_back("its value file " + quoted(file) + " could not be selected: " + describe(r));
    } else if (size != rec.value_size) {
      issues.push_back("it records a value of " + std::to_string(rec.value_size) + " bytes but its file " +
                       quoted(file) + " holds " + std::to_string(size));
    } else if (rec.is_private() && !c.private_readable) {
      ++c.private_values_skipped;
    } else {
      std::vector<std::uint8_t> value;
      // The value is read only to show that it can be read; wipe clears it whatever the result.
      if (r = c.card.read(file, size, value); r != CARD_OK)
        issues.push_back("its value file " + quoted(file) + " could not be read: " + describe(r));
      wipe(value);
    }
  }
  // All issues join into one line, for example "it names itself record 3; its value file ... is
  // missing".
  if (!issues.empty())
    c.problem(who + ": " + joined(issues));
  else
    c.ok(who + ": " + (rec.is_private() ? "private" : "public") + ", value of " + std::to_string(rec.value_size) +
         " bytes in " + quoted(file));
}

void check_secret_record(check_context& c, std::size_t n, const secret_key_record& rec) {
  const std::string who = "secret key record " + std::to_string(n) + " (" + quoted(as_text(rec.label_bytes())) + ")";
  std::vector<std::string> issues;
  if (rec.in_use != 1)
    issues.push_back("the bitmap has it in use but its in-use word is " + std::to_string(rec.in_use));
  if (rec.index != n) issues.push_back("it names itself record " + std::to_string(rec.index));
  // Label, ID and key lengths are each checked against their fields; a key_length of 0 is allowed
  // and prints as "no value stored".
  if (rec.label_length > record_label::LABEL_MAX || rec.id_length > secret_key_record::ID_FIELD ||
      rec.key_length > secret_key_record::KEY_FIELD)
    issues.push_back("it gives a label, ID or value longer than its field");
  if (!issues.empty())
    c.problem(who + ": " + joined(issues));
  else
    c.ok(who + ": key type " + std::to_string(rec.key_type) + ", " +
         (rec.key_length != 0 ? "value of " + std::to_string(rec.key_length) + " bytes" : "no value stored"));
}

}  // namespace

void check_data_objects(check_context& c) {
  const record_file_layout& file = DATA_OBJECT_FILE;
  // The record file and both possible value files of every slot are marked before any read, so a
  // failed read never leaves them to show up as unknown files.
  c.accounted.insert(file_id_hash(file.name));
  for (std::size_t n = 0; n < file.slots; ++n) {
    c.accounted.insert(file_id_hash(layout::data_value_name(n, true)));
    c.accounted.insert(file_id_hash(layout::data_value_name(n, false)));
  }
  std::vector<std::uint8_t> bytes;
  // pin_protected stays false, so a refusal comes back as failed and is already reported as a
  // problem.
  switch (read_sized(c, file.name, file.file_size(), bytes)) {
    case sized_read::read:
      break;
    case sized_read::missing:
      c.problem("\"ObjFileIdx\" is missing: token data objects can be neither stored nor read");
      return;
    case sized_read::denied:
    case sized_read::failed:
      return;
  }
  // With a wrong magic no record is decoded; the value files marked above stay accounted.
  if (!check_header(c, file, bytes)) return;
  const auto map = bitmap_of(file, bytes);
  c.ok("\"ObjFileIdx\" has " + std::to_string(bitmap_used(map, file.slots)) + " data object record(s) in use");
  for (std::size_t n = 0; n < file.slots; ++n) {
    // Every slot is decoded, used or free, because free slots are checked for leftovers too.
    const auto raw = record_bytes(file, bytes, n).first<data_object_record::SIZE>();
    const data_object_record rec = data_object_record::decode(raw);
    // The bitmap bit, not the in-use word, decides whether a record counts as used.
    if (bitmap_test(map, n)) {
      check_data_record(c, n, rec);
      continue;
    }
    free_record(c, "data object record " + std::to_string(n), rec.in_use, raw);
    // For a free slot, any value file of either kind still in the "mscp" listing is a leftover.
    for (const bool is_private : {true, false}) {
      const std::string value = layout::data_value_name(n, is_private);
      if (c.has_file(file_id_hash(value)))
        c.note("the value file " + quoted(value) + " is left on the card for the free record " + std::to_string(n));
    }
  }
}

void check_secret_keys(check_context& c) {
  const record_file_layout& file = SECRET_KEY_FILE;
  c.accounted.insert(file_id_hash(file.name));
  std::vector<std::uint8_t> bytes;
  // Passing true lets a refusal without a verified PIN come back as denied; it is then reported as
  // skipped, with the context's reason.
  switch (read_sized(c, file.name, file.file_size(), bytes, true)) {
    case sized_read::read:
      break;
    case sized_read::missing:
      c.note("\"keyObjects\" is missing (the module makes it again when a secret key is first stored)");
      return;
    case sized_read::denied:
      c.out.add(severity::skipped, "the secret-key records (\"keyObjects\") were not read: " + c.private_skip_reason);
      return;
    case sized_read::failed:
      return;
  }
  const auto header = std::span<const std::uint8_t>(bytes).first(file.header_size);
  // A blank header over blank records is a valid empty file; data under a blank header is a
  // problem, since no bitmap marks it.
  if (all_zero(header)) {
    // Made by a load that could not write it: the magic comes with the first key.
    if (all_zero(std::span<const std::uint8_t>(bytes).subspan(file.header_size)))
      c.ok("\"keyObjects\" holds no secret key yet");
    else
      c.problem("\"keyObjects\" has a blank header (no magic, no bitmap) over records that hold data: those secret "
                "keys do not show");
  } else if (check_header(c, file, bytes)) {
    const auto map = bitmap_of(file, bytes);
    c.ok("\"keyObjects\" has " + std::to_string(bitmap_used(map, file.slots)) + " secret key record(s) in use");
    for (std::size_t n = 0; n < file.slots; ++n) {
      const auto raw = record_bytes(file, bytes, n).first<secret_key_record::SIZE>();
      const secret_key_record rec = secret_key_record::decode(raw);
      // As for data objects, the bitmap bit decides between the full check and the free-record
      // check.
      if (bitmap_test(map, n))
        check_secret_record(c, n, rec);
      else
        free_record(c, "secret key record " + std::to_string(n), rec.in_use, raw);
    }
  }
  // This runs on every path after a successful read, the blank-header branches included.
  wipe(bytes);  // the records hold key values
}

}  // namespace vt::checker
