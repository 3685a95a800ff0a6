// The process's reader registry over PC/SC. It owns its devices: they leave it
// only through remove_device (or purge_removed), which destroys them. Not
// locked: callers hold the library lock.
#pragma once

#include <array>

#include "device/device_discover.h"
#include "device/mk_node_list.h"

namespace vt {

class device_sc_manager : public device_discover {
 public:
  device_sc_manager() = default;
  // Destroys the devices still registered.
  ~device_sc_manager() override;

  int list_readers(std::string_view filter, reader_table& out) override;
  int refresh(std::string_view filter) override;
  int scan(int& gone, int& added, std::string_view filter) override;
  device_winscard* device_at(int index) override;
  int device_count() override;
  device_winscard* first(mk_node*& cursor) override;
  device_winscard* next(mk_node*& cursor) override;
  device_winscard* device_of(mk_node* node) override;
  int purge_removed() override;
  device_winscard* add_device(std::string_view reader, SCARDCONTEXT context, SCARDHANDLE card) override;
  device_winscard* find_or_add(std::string_view reader) override;
  int remove_device(mk_node* node) override;
  int remove_by_name(std::string_view reader) override;

  // The registered device with exactly this reader name, or null.
  [[nodiscard]] device_winscard* find(std::string_view reader) const;
  [[nodiscard]] mk_node* node_of(const device_winscard* device) const { return devices_.find(device); }
  [[nodiscard]] mk_node* head() const { return devices_.head(); }
  [[nodiscard]] int matched_count() const { return matched_count_; }

 private:
  mk_node_list devices_;
  int matched_count_ = 0;
  std::array<char, READER_NAME_CHARS> filter_{};
};

}  // namespace vt
