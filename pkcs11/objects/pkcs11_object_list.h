// The objects visible through one token, in insertion order: objects loaded
// from the card first, in load order, then the ones created later. The list
// holds one shared reference on each object. Beside the order it keeps an
// index by handle, so finding, unlinking and resuming a search at an object
// cost the same however many objects the token holds; every change goes
// through this class, which keeps the two in step.
#pragma once

#include <cstddef>
#include <iterator>
#include <list>
#include <memory>
#include <unordered_map>
#include <utility>

#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

class pkcs11_object_list {
  using order = std::list<std::shared_ptr<pkcs11_object>>;

 public:
  using pointer = std::shared_ptr<pkcs11_object>;

  pkcs11_object_list() = default;
  pkcs11_object_list(const pkcs11_object_list&) = delete;
  pkcs11_object_list& operator=(const pkcs11_object_list&) = delete;

  // Appends; returns the object for convenience. An object already in the
  // list (handles are unique) stays where it is.
  pkcs11_object* add(pointer object) {
    pkcs11_object* raw = object.get();
    if (by_handle_.contains(raw->handle())) return raw;
    auto at = objects_.insert(objects_.end(), std::move(object));
    try {
      by_handle_.emplace(raw->handle(), at);
    } catch (...) {
      objects_.erase(at);
      throw;
    }
    return raw;
  }

  [[nodiscard]] pointer find_by_handle(CK_OBJECT_HANDLE handle) const {
    auto it = by_handle_.find(handle);
    return it == by_handle_.end() ? nullptr : *it->second;
  }

  // Removes the object from the list and hands the list's reference back
  // (null when it was not in the list).
  pointer unlink(const pkcs11_object* object) {
    if (object == nullptr) return nullptr;
    auto it = by_handle_.find(object->handle());
    if (it == by_handle_.end() || it->second->get() != object) return nullptr;
    pointer out = std::move(*it->second);
    objects_.erase(it->second);
    by_handle_.erase(it);
    return out;
  }

  // Drops every object for which pred is true; returns how many.
  template <class Pred>
  std::size_t remove_if(Pred pred) {
    std::size_t removed = 0;
    for (auto it = objects_.begin(); it != objects_.end();) {
      if (!pred(**it)) {
        ++it;
        continue;
      }
      by_handle_.erase((*it)->handle());
      it = objects_.erase(it);
      ++removed;
    }
    return removed;
  }

  void clear() {
    by_handle_.clear();
    objects_.clear();
  }
  [[nodiscard]] bool empty() const { return objects_.empty(); }
  [[nodiscard]] std::size_t size() const { return objects_.size(); }

  class iterator {
   public:
    using base = order::const_iterator;
    using iterator_category = std::forward_iterator_tag;
    using value_type = pkcs11_object;
    using difference_type = std::ptrdiff_t;
    using pointer = pkcs11_object*;
    using reference = pkcs11_object&;

    iterator() = default;
    explicit iterator(base it) : it_(it) {}
    pkcs11_object& operator*() const { return **it_; }
    pkcs11_object* operator->() const { return it_->get(); }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    iterator operator++(int) {
      iterator before = *this;
      ++it_;
      return before;
    }
    bool operator==(const iterator&) const = default;

   private:
    base it_{};
  };
  [[nodiscard]] iterator begin() const { return iterator(objects_.begin()); }
  [[nodiscard]] iterator end() const { return iterator(objects_.end()); }

  // Where the object with that handle stands, or end() when absent.
  [[nodiscard]] iterator position_of(CK_OBJECT_HANDLE handle) const {
    auto it = by_handle_.find(handle);
    return it == by_handle_.end() ? end() : iterator(it->second);
  }

 private:
  order objects_;
  std::unordered_map<CK_OBJECT_HANDLE, order::iterator> by_handle_;
};

}  // namespace vt
