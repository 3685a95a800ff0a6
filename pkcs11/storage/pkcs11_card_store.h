// The token's files on the card: directories, the minidriver files, the
// container map and info records, certificate and key files, the secret-key
// and data-object record files, and the layout a format creates. Everything
// above it asks this store for records and never touches card bytes itself.
//
// Results: 0 for success, otherwise a card status word passed up unchanged
// (0x6A82 file not found, 0x6A89 file exists, 0x6982 access denied, ...), a
// small card-layer code (1 device not registered, 2 not encodable, 0x8005
// secure-messaging failure, 0x9000 an answer of the wrong size),
// 0x80100030 for a container index above 7 or a key spec other than 1 and 2
// where stated, or STORE_FULL when a record file has no free record. Every operation returns 1 before sending
// anything once the device is no longer registered.
//
// The store works in the container directory ("mscp"): callers select it
// once (select_container_dir) and every operation that leaves it for "root"
// goes back. It has no lock of its own: callers hold the library lock.
#pragma once

#include <p11-kit/pkcs11.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "device/device_base.h"
#include "pkcs11/storage/card_layout.h"
#include "pkcs11/storage/container_info_record.h"
#include "pkcs11/storage/container_map_record.h"
#include "pkcs11/storage/container_table.h"
#include "pkcs11/storage/data_object_record.h"
#include "pkcs11/storage/layout_request.h"
#include "pkcs11/storage/record_cache.h"
#include "pkcs11/storage/record_file_layout.h"
#include "pkcs11/storage/secret_key_record.h"

namespace vt {

class pkcs11_card_store {
 public:
  static constexpr std::size_t CERT_READ_MAX = 16384;
  // Every record of "keyObjects" or "ObjFileIdx" is in use (nothing written).
  static constexpr std::uint32_t STORE_FULL = CKR_DEVICE_MEMORY;
  // A record file an object was loaded from has gone (nothing deleted).
  static constexpr std::uint32_t STORE_DAMAGED = CKR_DEVICE_ERROR;

  explicit pkcs11_card_store(device_base* device) : device_(device) {}
  pkcs11_card_store(const pkcs11_card_store&) = delete;
  pkcs11_card_store& operator=(const pkcs11_card_store&) = delete;

  [[nodiscard]] device_base* device() const { return device_; }
  void set_device(device_base* device) { device_ = device; }

  // ---- Directories and files ------------------------------------------
  // Path selection of 3F00 2000 ("root") and 3F00 2000 4000 ("mscp").
  std::uint32_t select_root();
  std::uint32_t select_container_dir();
  // Reads up to out.size() bytes at `offset` in pieces of at most 1024
  // bytes; a short piece ends the read. `read` is the total.
  std::uint32_t read_file(std::string_view name, std::uint32_t offset, std::span<std::uint8_t> out,
                          std::size_t& read);
  // The file's content from offset 0, its size taken from the card, at most
  // `max` bytes into `out` (resized to what was read).
  std::uint32_t read_whole_file(std::string_view name, std::size_t max, std::vector<std::uint8_t>& out);
  // Writes in pieces of at most 1024 bytes, mode byte 0, from `offset`.
  std::uint32_t write_file(std::string_view name, std::uint32_t offset, std::span<const std::uint8_t> data);
  // Writes the whole object in pieces with mode byte 1, offsets from 0.
  std::uint32_t rewrite_file(std::string_view name, std::span<const std::uint8_t> data);
  // A binary file whose identifier is the hash of its name (third access byte 0).
  std::uint32_t create_named_file(std::string_view name, std::size_t size, std::uint8_t access1,
                                  std::uint8_t access2);
  std::uint32_t delete_named_file(std::string_view name);
  // The size the card reports for a file of the current directory.
  std::uint32_t file_size(std::string_view name, std::size_t& size);
  // Identifiers of the current directory's files (GetData 0x0106).
  std::uint32_t list_file_ids(std::vector<std::uint16_t>& fids);
  // Selects root and reads "cardid": the serial (bytes 0-15) and the
  // application tag (bytes 18-29), each up to its first zero byte. Leaves
  // "root" selected (a card being re-formatted may have no "mscp").
  std::uint32_t read_card_id(std::string& serial, std::string& tag);

  // ---- Container map and info records ---------------------------------
  // Index above 7: 0x80100030. A write reads the whole "cmapfile", replaces
  // the record and writes the file back.
  std::uint32_t read_container_map_record(std::size_t index, container_map_record& record);
  std::uint32_t write_container_map_record(std::size_t index, const container_map_record& record);
  // The first map record whose flags byte is 0, or -1 when all 8 are taken.
  std::uint32_t find_free_container_slot(int& index);
  // Index above 7: 1. Reading creates a missing "contInfo" (8 default
  // records with certificate flags from the card) and then reads; writing
  // does not create it (0x6A82).
  std::uint32_t read_container_info_record(std::size_t index, container_info_record& record);
  std::uint32_t write_container_info_record(std::size_t index, const container_info_record& record);
  // The whole "cmapfile" and "contInfo" records 0..highest valid. A missing
  // "contInfo" is created; when containers exist, records among them with a
  // wrong magic are replaced by defaults with certificate flags from the
  // card and written back.
  std::uint32_t read_all_containers(container_table& table);
  // A new container at `index`: a default info record (a missing "contInfo"
  // fails with 0x6A82), then the map record with flags 1 and the name.
  std::uint32_t create_container_records(std::size_t index, std::string_view name);
  // Zeroes info record and map record `index`.
  std::uint32_t delete_container_records(std::size_t index);
  // Forgets key pairs: bit 0 of `key_spec_bits` the exchange pair, bit 1 the
  // signature pair (key_info zeroed, size 0 in the map record).
  std::uint32_t remove_key_pair_records(std::size_t index, unsigned key_spec_bits);
  // Marks the container valid and records a key pair's size in bits; the
  // info record is made default when its magic is wrong.
  std::uint32_t set_key_pair_size(std::size_t index, unsigned key_spec, std::uint16_t bits);
  // Increments the freshness counters of "cardcf" (version set to 1), then
  // returns to the container directory.
  std::uint32_t bump_card_cache();

  // ---- Certificates ----------------------------------------------------
  // "kxcNN" (key spec 1) or "kscNN" (key spec 2) of container NN; bad index
  // or key spec: 0x80100030. Storing replaces a file of another size and
  // sets the info record's certificate-present byte.
  std::uint32_t store_container_certificate(std::size_t index, unsigned key_spec,
                                            std::span<const std::uint8_t> der);
  // At most `max` bytes of the file, its size taken from the card.
  std::uint32_t read_container_certificate(std::size_t index, unsigned key_spec, std::vector<std::uint8_t>& der,
                                           std::size_t max = CERT_READ_MAX);
  // Deletes the file and clears the certificate-present byte.
  std::uint32_t delete_container_certificate(std::size_t index, unsigned key_spec);
  // Deletes both certificate files of a container being deleted; files that
  // do not exist are fine. The records are left to delete_container_keys.
  std::uint32_t delete_container_certificates(std::size_t index);
  // The first free "certNN" (NN 0..9) receives the certificate; `name` is
  // the file used. All ten taken: 0x6A89.
  std::uint32_t store_standalone_certificate(std::span<const std::uint8_t> der, std::string& name);
  // Replaces the content of an existing "certNN" file (a file of another
  // size is made anew). Another name: 1.
  std::uint32_t rewrite_standalone_certificate(std::string_view name, std::span<const std::uint8_t> der);
  // The existing "certNN" names, each followed by a zero byte.
  std::uint32_t list_standalone_certificates(std::string& names);

  // ---- Key files and key-pair operations (index 0..7, key spec 1 or 2,
  // else 0x80100030) ----------------------------------------------------
  std::uint32_t create_key_files(std::size_t index, unsigned key_spec);
  // RSA for 1024 bits and more, EC below; records the size.
  std::uint32_t generate_key_pair(std::size_t index, unsigned key_spec, std::uint32_t bits);
  // RSA blobs with the bit length little-endian: public 264 bytes, private
  // 904 bytes (wrapped under a key agreed with the card before it is sent).
  std::uint32_t import_key_pair(std::size_t index, unsigned key_spec, std::uint32_t bits,
                                std::span<const std::uint8_t, 264> public_blob,
                                std::span<const std::uint8_t, 904> private_blob);
  // A public key alone (its pair's private key file stays empty): the RSA
  // public blob of `bits`.
  std::uint32_t import_rsa_public_key(std::size_t index, unsigned key_spec, std::uint32_t bits,
                                      std::span<const std::uint8_t, 264> public_blob);
  // EC public record (144 bytes) and private blob (72 bytes); the curve comes
  // from the blob's bit length.
  std::uint32_t import_ec_public_key(std::size_t index, unsigned key_spec,
                                     std::span<const std::uint8_t, 144> public_blob);
  std::uint32_t import_ec_private_key(std::size_t index, unsigned key_spec,
                                      std::span<const std::uint8_t, 72> private_blob);
  // The public key: RSA 264-byte blob or EC 144-byte record; another
  // algorithm: 2; `blob` shorter than the key's blob: 1.
  std::uint32_t export_public_key(std::size_t index, unsigned key_spec, std::uint32_t& algorithm,
                                  std::span<std::uint8_t> blob, std::size_t& length);
  // The card's private-key operations on the container's private key file;
  // `lead` receives the 32-bit value ahead of the result bytes.
  std::uint32_t asym_sign(std::size_t index, unsigned key_spec, std::uint32_t hash_id,
                          std::span<const std::uint8_t> data, std::uint32_t& lead, std::span<std::uint8_t> out,
                          std::size_t& length);
  std::uint32_t asym_en_decrypt(std::size_t index, unsigned key_spec, std::span<const std::uint8_t> data,
                                std::uint32_t& lead, std::span<std::uint8_t> out, std::size_t& length);
  std::uint32_t asym_key_operation(std::size_t index, unsigned key_spec, std::span<const std::uint8_t> data,
                                   std::uint32_t& lead, std::span<std::uint8_t> out, std::size_t& length);
  // Deletes the key spec's two key files (missing ones are fine) and removes
  // the pair from the records. A key spec other than 1 and 2 deletes no file
  // and clears the records of its bits (bit 0 exchange, bit 1 signature).
  std::uint32_t delete_key_pair(std::size_t index, unsigned key_spec);
  // All four key files (missing ones are fine), then info and map record.
  std::uint32_t delete_container_keys(std::size_t index);

  // ---- Secret-key records ("keyObjects", created when missing) -----------
  std::uint32_t load_secret_records();
  void rewind_secret_records() { secrets_.rewind(); }
  // The next cached record in use, or null.
  const secret_key_record* next_secret_record() { return secrets_.next(); }
  [[nodiscard]] std::size_t secret_record_count() const { return secrets_.used(); }
  // Takes the lowest free slot (none: STORE_FULL) and sets the record's
  // index and in-use word.
  std::uint32_t add_secret_record(secret_key_record& record);
  // Rewrites the record at its index (outside 0..15: 1).
  std::uint32_t update_secret_record(const secret_key_record& record);
  std::uint32_t delete_secret_record(std::uint32_t index);

  // ---- Data-object records and values ("ObjFileIdx" must exist: 0x6A82) --
  std::uint32_t load_data_records();
  void rewind_data_records() { data_.rewind(); }
  const data_object_record* next_data_record() { return data_.next(); }
  [[nodiscard]] std::size_t data_record_count() const { return data_.used(); }
  // Takes the lowest free slot (none: STORE_FULL), sets index, in-use word
  // and value file name ("priNN" when the private flag is set, else
  // "pubNN"), and creates the value file with the record's value size.
  // The value file is made and `value` written before the record is: a write
  // cut short (a token pulled) leaves no record pointing at a partial file,
  // and the leftover file is replaced by the next add of that slot.
  std::uint32_t add_data_record(data_object_record& record, std::span<const std::uint8_t> value = {});
  // Rewrites the record in use at its index (outside 0..63 or a free slot:
  // 1); its value file stays as it is.
  std::uint32_t update_data_record(const data_object_record& record);
  // Zeroes the record and deletes its value file.
  std::uint32_t delete_data_record(std::uint32_t index);
  // Up to out.size() bytes of the value file of record `index`.
  std::uint32_t read_data_value(std::uint32_t index, bool is_private, std::span<std::uint8_t> out,
                                std::size_t& read);
  // Writes the whole value from offset 0. A value of another length than the
  // file replaces the file (and updates the record's value size), so file
  // and value always match.
  std::uint32_t write_data_value(std::uint32_t index, bool is_private, std::span<const std::uint8_t> bytes);

  // ---- Format ----------------------------------------------------------
  // Run with the master file selected and device key 1 authenticated, under
  // secure messaging: "root" with PINs 1 and 2 and key objects 3 to 10,
  // verification of PIN 1, "cardid", "cardcf", "cardapps", then "mscp" with
  // an empty "cmapfile". Leaves "mscp" selected.
  std::uint32_t create_layout(const layout_request& request);
  // "ObjFileIdx" / "keyObjects" with a header of magic and zeros; the cache
  // is emptied.
  std::uint32_t init_data_store();
  std::uint32_t init_secret_store();

 private:
  [[nodiscard]] bool registered() const;
  std::uint32_t read_exact(std::string_view name, std::uint32_t offset, std::span<std::uint8_t> out);
  std::uint32_t write_pieces(std::string_view name, std::uint32_t offset, std::span<const std::uint8_t> data,
                             std::uint8_t mode);
  std::uint32_t select_path(std::span<const std::uint8_t> path);
  // Makes an existing file hold exactly `size` bytes: the card never shrinks
  // a file, so one of another size is deleted and made anew (`replaced`
  // then tells).
  std::uint32_t fit_named_file(std::string_view name, std::size_t size, std::uint8_t access1, std::uint8_t access2,
                               bool* replaced = nullptr);

  std::uint32_t read_map_file(std::span<std::uint8_t> file);
  // Reads "cmapfile" once, lets `change` alter record `index` (its failure
  // writes nothing) and writes the file back.
  std::uint32_t update_map_record(std::size_t index,
                                  const std::function<std::uint32_t(container_map_record&)>& change);
  std::uint32_t create_info_file();
  std::uint32_t read_info_records(std::span<container_info_record> records);
  std::uint32_t write_info_records(std::span<const container_info_record> records);
  std::uint32_t apply_cert_flags(std::span<container_info_record> records);

  std::uint32_t delete_key_file_pair(std::size_t index, unsigned key_spec);
  std::uint32_t import_wrapped_private(std::uint16_t private_fid, std::uint16_t public_fid, std::uint32_t algorithm,
                                       std::span<const std::uint8_t> blob);

  std::uint32_t create_record_file(const record_file_layout& file);
  static std::uint32_t index_file_result(std::uint32_t r);
  std::uint32_t read_header(const record_file_layout& file, std::span<std::uint8_t> header);
  std::uint32_t write_header(const record_file_layout& file, std::span<const std::uint8_t> header);
  std::uint32_t write_record_slot(const record_file_layout& file, std::span<std::uint8_t> header, std::size_t n,
                                  std::span<const std::uint8_t> bytes, bool in_use);
  std::uint32_t read_secret_header(std::span<std::uint8_t> header);
  std::uint32_t load_record_bytes(const record_file_layout& file, std::span<std::uint8_t> header,
                                  std::vector<std::uint8_t>& records, int& highest);

  device_base* device_;
  record_cache<secret_key_record, SECRET_KEY_FILE.slots> secrets_;
  record_cache<data_object_record, DATA_OBJECT_FILE.slots> data_;
};

}  // namespace vt
