// What the checker reads from the card, and nothing else: directory
// selection, file lists, sizes and contents, key-file information and data
// items. Every call only reads; the module's store is used for its reading
// operations alone.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cardos/card_result.h"
#include "cardos/file_info_record.h"
#include "pkcs11/storage/pkcs11_card_store.h"

namespace vt::checker {

// A card result in words: "status 6A82", "no answer from the card", ...
std::string describe(card_result r);

// A text read from the card, fit to print: at most 63 characters, anything
// but printable ASCII shown as '?'.
std::string printable(std::string_view text);

// The key material a key file holds, as its file information reports it.
struct key_file_info {
  bool exists = false;
  std::uint8_t type = 0;
  std::uint32_t algorithm = 0;  // 0: no key
  std::uint16_t bits = 0;
  bool has_private = false;
};

class card_view {
 public:
  explicit card_view(device_base* device) : store_(device) {}

  [[nodiscard]] device_base* device() const { return store_.device(); }

  card_result select_root() { return store_.select_root(); }
  card_result select_container_dir() { return store_.select_container_dir(); }

  // Identifiers of the current directory's files.
  card_result file_ids(std::vector<std::uint16_t>& ids) { return store_.list_file_ids(ids); }
  // Size of a file of the current directory; nullopt when it does not exist,
  // else the error in `r`.
  std::optional<std::size_t> file_size(std::string_view name, card_result& r);
  // Exactly `size` bytes from offset 0 (0x9000 when the file is shorter).
  card_result read(std::string_view name, std::size_t size, std::vector<std::uint8_t>& out);

  // A key file of the container directory, selected by path (the container
  // directory stays the current one).
  card_result key_file(std::uint16_t fid, key_file_info& info);

  card_result data_item(std::uint16_t tag, std::vector<std::uint8_t>& out);

 private:
  pkcs11_card_store store_;
};

}  // namespace vt::checker
