// The reader registry's singly linked list of mk_node, in order of
// registration. It owns its nodes (not their devices); nodes stay put while
// others are added or removed, so a cursor on a node remains valid until that
// node itself is unlinked.
#pragma once

#include "device/mk_node.h"

namespace vt {

class mk_node_list {
 public:
  mk_node_list() = default;
  virtual ~mk_node_list();
  mk_node_list(const mk_node_list&) = delete;
  mk_node_list& operator=(const mk_node_list&) = delete;

  [[nodiscard]] mk_node* head() const { return head_; }
  mk_node* append(device_winscard* device);
  // Unlinks and destroys the node; false when it is not in this list.
  bool erase(mk_node* node);
  // The node holding `device`, or null.
  [[nodiscard]] mk_node* find(const device_winscard* device) const;
  [[nodiscard]] int size() const;

 private:
  mk_node* head_ = nullptr;
};

}  // namespace vt
