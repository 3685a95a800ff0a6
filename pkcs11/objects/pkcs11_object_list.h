// The objects visible through one token, in insertion order: objects loaded
// from the card first, in load order, then the ones created later. The list
// holds one shared reference on each object; searches walk it and look
// objects up by handle (linear, first match).
#pragma once

#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

class pkcs11_object_list {
 public:
  using pointer = std::shared_ptr<pkcs11_object>;

  pkcs11_object_list() = default;
  pkcs11_object_list(const pkcs11_object_list&) = delete;
  pkcs11_object_list& operator=(const pkcs11_object_list&) = delete;

  // Appends; returns the object for convenience.
  pkcs11_object* add(pointer object) {
    objects_.push_back(std::move(object));
    return objects_.back().get();
  }

  [[nodiscard]] pointer find_by_handle(CK_OBJECT_HANDLE handle) const {
    for (const auto& object : objects_)
      if (object->handle() == handle) return object;
    return nullptr;
  }

  // Position of the object with that handle, or size() when absent.
  [[nodiscard]] std::size_t index_of(CK_OBJECT_HANDLE handle) const {
    for (std::size_t i = 0; i < objects_.size(); ++i)
      if (objects_[i]->handle() == handle) return i;
    return objects_.size();
  }

  // Removes the object from the list and hands the list's reference back
  // (null when it was not in the list).
  pointer unlink(const pkcs11_object* object) {
    for (auto it = objects_.begin(); it != objects_.end(); ++it) {
      if (it->get() != object) continue;
      pointer out = std::move(*it);
      objects_.erase(it);
      return out;
    }
    return nullptr;
  }

  // Drops every object for which pred is true; returns how many.
  template <class Pred>
  std::size_t remove_if(Pred pred) {
    return std::erase_if(objects_, [&](const pointer& p) { return pred(*p); });
  }

  void clear() { objects_.clear(); }
  [[nodiscard]] bool empty() const { return objects_.empty(); }
  [[nodiscard]] std::size_t size() const { return objects_.size(); }
  [[nodiscard]] pkcs11_object& at(std::size_t i) const { return *objects_[i]; }

  class iterator {
   public:
    using base = std::vector<pointer>::const_iterator;
    explicit iterator(base it) : it_(it) {}
    pkcs11_object& operator*() const { return **it_; }
    pkcs11_object* operator->() const { return it_->get(); }
    iterator& operator++() {
      ++it_;
      return *this;
    }
    bool operator==(const iterator&) const = default;

   private:
    base it_;
  };
  [[nodiscard]] iterator begin() const { return iterator(objects_.begin()); }
  [[nodiscard]] iterator end() const { return iterator(objects_.end()); }

 private:
  std::vector<pointer> objects_;
};

}  // namespace vt
