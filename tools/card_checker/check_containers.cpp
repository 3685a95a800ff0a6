// "cmapfile" against "contInfo", the key files and the container
// certificate files.
#include <array>

#include "cardos/card_algorithms.h"
#include "pkcs11/storage/card_layout.h"
#include "pkcs11/storage/container_info_record.h"
#include "pkcs11/storage/container_map_record.h"
#include "pkcs11/storage/file_id_hash.h"
#include "tools/card_checker/checks.h"

namespace vt::checker {
namespace {

// Both files hold one fixed-size record per container slot, so their sizes are the slot count
// times the record size.
constexpr std::size_t SLOTS = layout::CONTAINER_SLOTS;
constexpr std::size_t MAP_SIZE = SLOTS * container_map_record::SIZE;
constexpr std::size_t INFO_SIZE = SLOTS * container_info_record::SIZE;

// Any spec other than exchange is named "signature".
const char* pair_name(unsigned key_spec) { return key_spec == layout::KEY_SPEC_EXCHANGE ? "exchange" : "signature"; }

// The card algorithm a key of `bits` in a container is made with.
std::uint32_t algorithm_of_bits(std::uint16_t bits) {
  // A size with no card algorithm maps to 0, which recorded_pair reports as an issue.
  switch (bits) {
    case 1024:
      return ALG_RSA_1024;
    case 2048:
      return ALG_RSA_2048;
    case 256:
      return ALG_EC_256;
    case 521:
      return ALG_EC_521;
    default:
      return 0;
  }
}

// Checks for one slot, sharing the context. who begins as the container and its name, and the loop
// replaces it for free slots.
struct container_check {
  check_context& c;
  std::size_t index;
  std::string who;  // "container 3 (\"name\")"

  // The key files of a pair that "cmapfile" records with `bits`; `alone`: a
  // public key stored by itself ("contInfo" gives its private key no type),
  // whose private key file holds nothing.
  void recorded_pair(unsigned spec, std::uint16_t bits, bool alone) {
    const std::string pair = who + ": the " + pair_name(spec) + (alone ? " public key stored alone, " : " key pair ") +
                             "of " + std::to_string(bits) + " bits";
    const std::uint32_t algorithm = algorithm_of_bits(bits);
    std::vector<std::string> issues;
    if (algorithm == 0) issues.push_back("no card key has that size (1024 or 2048 RSA, 256 or 521 EC)");
    // Checks the public file, then the private one. Issues are collected so the pair gets a single
    // problem or ok line.
    for (const bool is_public : {true, false}) {
      const std::uint16_t fid =
          is_public ? layout::public_key_fid(index, spec) : layout::private_key_fid(index, spec);
      const std::string file = std::string("its ") + (is_public ? "public" : "private") + " key file " + hex4(fid);
      key_file_info key;
      const card_result r = c.card.key_file(fid, key);
      // For a public key stored alone the private file is not needed; it only draws a note when it
      // does hold a private key.
      if (!is_public && alone) {
        if (r == CARD_OK && key.exists && key.has_private)
          c.note(pair + ": " + file + " holds a private key that \"contInfo\" does not record");
        continue;
      }
      // Checks in order, and only the first failure per file is listed: selectable, present, holds
      // key material, right size, then right algorithm when the size maps to one. A 2048-bit pair
      // whose file holds 1024 bits gives "holds a key of 1024 bits".
      if (r != CARD_OK)
        issues.push_back(file + " could not be selected: " + describe(r));
      else if (!key.exists)
        issues.push_back(file + " is missing");
      else if (is_public ? key.algorithm == 0 : !key.has_private)
        issues.push_back(file + " holds no " + (is_public ? "key" : "private key"));
      else if (key.bits != bits || (algorithm != 0 && key.algorithm != algorithm))
        issues.push_back(file + " holds a key of " + std::to_string(key.bits) + " bits");
    }
    if (!issues.empty())
      c.problem(pair + ": " + joined(issues));
    else
      c.ok(pair + (alone ? ": its public key file holds it" : ": both key files hold it"));
  }

  // Key files of a pair that "cmapfile" does not record.
  void unrecorded_pair(unsigned spec) {
    // Only files in the directory listing are reported. A file counts as holding a key when it has
    // an algorithm or a private part.
    for (const std::uint16_t fid : {layout::public_key_fid(index, spec), layout::private_key_fid(index, spec)}) {
      if (!c.has_file(fid)) continue;
      key_file_info info;
      const bool holds_key = c.card.key_file(fid, info) == CARD_OK && (info.algorithm != 0 || info.has_private);
      c.note("key file " + hex4(fid) + " (" + pair_name(spec) + " pair of container " + std::to_string(index) +
             ") is on the card but \"cmapfile\" records no such key pair" +
             (holds_key ? "; it holds a key" : "; it is empty"));
    }
  }

  // The certificate file of a pair against its certificate-present byte
  // (not judged without a sound "contInfo" record: the module then takes
  // the flags from the files themselves).
  void certificate(unsigned spec, const container_info_record* info) {
    const std::string name = layout::container_cert_name(index, spec);
    const bool exists = c.has_file(file_id_hash(name));
    const std::string what = who + ": the " + pair_name(spec) + " certificate";
    // With a record, a flag set but no file, or a file but no flag, is a problem that ends the
    // check. A flag above 1 is only noted.
    if (info != nullptr) {
      const std::uint8_t flag =
          spec == layout::KEY_SPEC_EXCHANGE ? info->exchange_cert_present : info->signature_cert_present;
      if (flag > 1) c.note(what + " is flagged with the value " + std::to_string(flag) + " instead of 1");
      if (flag != 0 && !exists) {
        c.problem(what + " is recorded in \"contInfo\" but its file " + quoted(name) + " is missing");
        return;
      }
      if (flag == 0 && exists) {
        c.problem(what + " file " + quoted(name) +
                  " is on the card but \"contInfo\" does not record it: the certificate does not show");
        return;
      }
    }
    if (!exists) return;
    std::vector<std::uint8_t> der;
    card_result r = CARD_OK;
    // A missing file leaves the not-found status in r, so the read is skipped and reported as a
    // problem.
    const std::size_t size = c.card.file_size(name, r).value_or(0);
    if (r == CARD_OK) r = c.card.read(name, size, der);
    if (r != CARD_OK)
      c.problem(what + " file " + quoted(name) + " could not be read: " + describe(r));
    else if (!parses_as_certificate(der))
      c.note(what + " file " + quoted(name) + " (" + std::to_string(size) + " bytes) does not parse as X.509");
    else
      c.ok(what + " is in " + quoted(name));
  }

  // For both pairs, an ID length above ID_FIELD and any label length above LABEL_MAX, for the
  // public key, private key or certificate, is a problem.
  void check_info(const container_info_record& info) {
    for (const unsigned spec : {layout::KEY_SPEC_EXCHANGE, layout::KEY_SPEC_SIGNATURE}) {
      const std::uint8_t id_length =
          spec == layout::KEY_SPEC_EXCHANGE ? info.exchange_id_length : info.signature_id_length;
      if (id_length > container_info_record::ID_FIELD)
        c.problem(who + ": \"contInfo\" gives the " + pair_name(spec) + " pair an ID of " +
                  std::to_string(id_length) + " bytes, more than its field holds");
      const std::array<std::uint8_t, 3> labels{info.public_key(spec).label_length,
                                               info.private_key(spec).label_length,
                                               info.certificate(spec).label_length};
      for (const std::uint8_t length : labels)
        if (length > record_label::LABEL_MAX)
          c.problem(who + ": \"contInfo\" gives a " + pair_name(spec) + " object a label of " +
                    std::to_string(length) + " bytes, more than 63");
    }
  }
};

// Record `i` of a file of fixed-size records.
template <class Record>
Record record_at(const std::vector<std::uint8_t>& file, std::size_t i) {
  // Takes SIZE bytes starting at i times SIZE, so the file must hold at least i+1 records.
  return Record::decode(std::span<const std::uint8_t>(file).subspan(i * Record::SIZE).template first<Record::SIZE>());
}

// The files a container slot may own, for the list of unknown files.
void account_slot(check_context& c, std::size_t i) {
  // Every slot's possible files are marked before any check, used or free, so none of them is ever
  // listed as unknown.
  for (const unsigned spec : {layout::KEY_SPEC_EXCHANGE, layout::KEY_SPEC_SIGNATURE}) {
    c.accounted.insert(layout::public_key_fid(i, spec));
    c.accounted.insert(layout::private_key_fid(i, spec));
    c.accounted.insert(file_id_hash(layout::container_cert_name(i, spec)));
  }
}

}  // namespace

void check_containers(check_context& c) {
  c.accounted.insert(layout::CMAPFILE_FID);
  c.accounted.insert(file_id_hash(layout::CONTINFO));
  for (std::size_t i = 0; i < SLOTS; ++i) account_slot(c, i);

  std::vector<std::uint8_t> map_file;
  // Only a missing map gets a finding here; on a denied or failed read the check stops without
  // one.
  switch (read_sized(c, layout::CMAPFILE, MAP_SIZE, map_file)) {
    case sized_read::read:
      break;
    case sized_read::missing:
      c.problem("\"cmapfile\" is missing: no container can be read or made");
      return;
    case sized_read::denied:
    case sized_read::failed:
      return;
  }
  std::array<container_map_record, SLOTS> map{};
  std::size_t valid = 0;
  for (std::size_t i = 0; i < SLOTS; ++i) {
    map[i] = record_at<container_map_record>(map_file, i);
    if (map[i].valid()) ++valid;
  }

  std::vector<std::uint8_t> info_file;
  bool have_info = false;
  // A missing "contInfo" is a problem only when some container is valid. After a denied or failed
  // read the check goes on with no records, so certificate flags are not judged.
  switch (read_sized(c, layout::CONTINFO, INFO_SIZE, info_file)) {
    case sized_read::read:
      have_info = true;
      break;
    case sized_read::missing:
      if (valid > 0)
        c.problem("\"contInfo\" is missing while \"cmapfile\" records " + std::to_string(valid) +
                  " container(s): their IDs, labels and certificates are lost");
      else
        c.ok("\"contInfo\" is not there yet (it is made when the containers are first read)");
      break;
    case sized_read::denied:
    case sized_read::failed:
      break;
  }
  c.ok("\"cmapfile\" records " + std::to_string(valid) + " container(s)");

  for (std::size_t i = 0; i < SLOTS; ++i) {
    const container_map_record& m = map[i];
    container_check check{c, i, "container " + std::to_string(i) + " (" + quoted(m.name()) + ")"};
    std::optional<container_info_record> info;
    if (have_info) info = record_at<container_info_record>(info_file, i);

    // A free slot is not checked further: set flags, key files still on the card and left-over
    // certificate files are only noted.
    if (!m.valid()) {
      check.who = "free container slot " + std::to_string(i);
      if (m.flags != 0) c.note(check.who + ": \"cmapfile\" has flag bits " + std::to_string(m.flags) + " set");
      for (const unsigned spec : {layout::KEY_SPEC_EXCHANGE, layout::KEY_SPEC_SIGNATURE}) {
        check.unrecorded_pair(spec);
        const std::string cert = layout::container_cert_name(i, spec);
        if (c.has_file(file_id_hash(cert)))
          c.note(check.who + ": the certificate file " + quoted(cert) + " is left on the card");
      }
      continue;
    }

    if ((m.flags & ~container_map_record::FLAG_VALID) != 0)
      c.note(check.who + ": \"cmapfile\" has flag bits other than \"valid\" set");
    if (m.name().empty()) c.note(check.who + ": the container has no name");
    // A record without its magic is reported and its fields are not used: check_info is skipped,
    // alone stays false and certificate gets no record.
    if (info && !info->has_magic())
      c.problem(check.who + ": its \"contInfo\" record is damaged (no \"2noc\" magic); the module would reset it "
                "and lose the key IDs, labels and certificate flags");
    else if (info)
      check.check_info(*info);
    if (m.exchange_bits == 0 && m.signature_bits == 0) c.ok(check.who + ": no key pair yet");

    for (const unsigned spec : {layout::KEY_SPEC_EXCHANGE, layout::KEY_SPEC_SIGNATURE}) {
      // A pair counts as a lone public key only when a sound record gives its private key
      // KEY_TYPE_NONE.
      const bool alone = info && info->has_magic() && info->private_key(spec).key_type == KEY_TYPE_NONE;
      if (const std::uint16_t bits = m.key_bits(spec); bits != 0)
        check.recorded_pair(spec, bits, alone);
      else
        check.unrecorded_pair(spec);
      check.certificate(spec, info && info->has_magic() ? &*info : nullptr);
    }
  }
}

}  // namespace vt::checker
