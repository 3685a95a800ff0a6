/*
 * Keeps the registry's nodes in a singly linked list and walks it from the head for every
 * operation, so append, erase, find and size each take time in proportion to the list's length.
 */
#include "device/mk_node_list.h"

namespace vt {

mk_node_list::~mk_node_list() {
  while (head_ != nullptr) {
    mk_node* next = head_->next_;
    delete head_;
    head_ = next;
  }
}

mk_node* mk_node_list::append(device_winscard* device) {
  auto* node = new mk_node(device);
  // Walking pointers to links rather than nodes lets the empty list and the tail share one store.
  mk_node** link = &head_;
  while (*link != nullptr) link = &(*link)->next_;
  *link = node;
  return node;
}

bool mk_node_list::erase(mk_node* node) {
  // Unlinking through the link pointer means the head needs no separate case.
  for (mk_node** link = &head_; *link != nullptr; link = &(*link)->next_) {
    if (*link == node) {
      *link = node->next_;
      delete node;
      return true;
    }
  }
  return false;
}

mk_node* mk_node_list::find(const device_winscard* device) const {
  for (mk_node* n = head_; n != nullptr; n = n->next_)
    if (n->device_ == device) return n;
  return nullptr;
}

int mk_node_list::size() const {
  int count = 0;
  for (mk_node* n = head_; n != nullptr; n = n->next_) ++count;
  return count;
}

}  // namespace vt
