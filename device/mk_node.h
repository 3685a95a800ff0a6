// One entry of the reader registry's list: it names a device but does not own
// it (the registry destroys devices explicitly).
#pragma once

namespace vt {

class device_winscard;

class mk_node {
 public:
  explicit mk_node(device_winscard* device) : device_(device) {}
  virtual ~mk_node() {
    next_ = nullptr;
    device_ = nullptr;
  }
  mk_node(const mk_node&) = delete;
  mk_node& operator=(const mk_node&) = delete;

  [[nodiscard]] mk_node* next() const { return next_; }
  [[nodiscard]] device_winscard* device() const { return device_; }

 private:
  friend class mk_node_list;
  mk_node* next_ = nullptr;
  device_winscard* device_ = nullptr;
};

}  // namespace vt
