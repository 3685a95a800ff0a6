// The reader registry's interface: which readers exist, and one device object
// per reader whose name matches the filter. The base class finds nothing;
// device_sc_manager implements it over PC/SC.
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

#include "device/pcsc.h"

namespace vt {

class device_winscard;
class mk_node;

inline constexpr std::size_t READER_TABLE_ENTRIES = 32;
inline constexpr std::size_t READER_NAME_CHARS = 256;
using reader_table = std::array<std::array<char, READER_NAME_CHARS>, READER_TABLE_ENTRIES>;

class device_discover {
 public:
  device_discover() = default;
  virtual ~device_discover() = default;
  device_discover(const device_discover&) = delete;
  device_discover& operator=(const device_discover&) = delete;

  // Fills `out` with the names of the readers that contain `filter`; the
  // number of names copied (0 for every PC/SC failure).
  virtual int list_readers(std::string_view filter, reader_table& out) {
    (void)filter;
    (void)out;
    return -1;
  }
  // Lists the matching readers and brings the registry in line with them.
  virtual int refresh(std::string_view filter) {
    (void)filter;
    return -1;
  }
  // refresh, also reporting how many devices went and how many were added.
  virtual int scan(int& gone, int& added, std::string_view filter) {
    (void)gone;
    (void)added;
    (void)filter;
    return 0;
  }
  virtual device_winscard* device_at(int index) {
    (void)index;
    return nullptr;
  }
  virtual int device_count() { return -1; }
  virtual device_winscard* first(mk_node*& cursor) {
    (void)cursor;
    return nullptr;
  }
  // Moves the cursor on; a null cursor starts at the first device.
  virtual device_winscard* next(mk_node*& cursor) {
    (void)cursor;
    return nullptr;
  }
  virtual device_winscard* device_of(mk_node* node) {
    (void)node;
    return nullptr;
  }
  // Unregisters and destroys every device whose reader has gone.
  virtual int purge_removed() { return 0; }
  // Registers a device on handles made by the caller (the device will not
  // release them).
  virtual device_winscard* add_device(std::string_view reader, SCARDCONTEXT context, SCARDHANDLE card) {
    (void)reader;
    (void)context;
    (void)card;
    return nullptr;
  }
  virtual device_winscard* find_or_add(std::string_view reader) {
    (void)reader;
    return nullptr;
  }
  // Unlinks and destroys the node's device; 1 for a null node, else 0.
  virtual int remove_device(mk_node* node) {
    (void)node;
    return 0;
  }
  virtual int remove_by_name(std::string_view reader) {
    (void)reader;
    return 0;
  }
};

}  // namespace vt
