// pkcs11_node_list: the owning, insertion-ordered list the module keeps its
// tokens, sessions, objects, attributes, containers, mechanisms and contexts
// in. Lists are short (a few to a few tens of entries): lookups are linear
// scans from the head and the first match wins.
#pragma once

#include <algorithm>
#include <cstddef>
#include <memory>
#include <utility>
#include <vector>

namespace vt {

template <class T>
class pkcs11_node_list {
 public:
  pkcs11_node_list() = default;
  pkcs11_node_list(const pkcs11_node_list&) = delete;
  pkcs11_node_list& operator=(const pkcs11_node_list&) = delete;
  pkcs11_node_list(pkcs11_node_list&&) noexcept = default;
  pkcs11_node_list& operator=(pkcs11_node_list&&) noexcept = default;

  // Appends and takes ownership; returns the raw pointer for convenience.
  T* append(std::unique_ptr<T> item) {
    items_.push_back(std::move(item));
    return items_.back().get();
  }

  // First element for which pred is true, or nullptr.
  template <class Pred>
  T* find_if(Pred pred) const {
    for (const auto& p : items_)
      if (pred(*p)) return p.get();
    return nullptr;
  }

  // Removes the element and hands ownership back (nullptr when absent).
  std::unique_ptr<T> take(const T* item) {
    auto it = std::find_if(items_.begin(), items_.end(),
                           [item](const auto& p) { return p.get() == item; });
    if (it == items_.end()) return nullptr;
    std::unique_ptr<T> out = std::move(*it);
    items_.erase(it);
    return out;
  }

  // Removes and destroys the element; false when it was not in the list.
  bool remove(const T* item) { return take(item) != nullptr; }

  // Removes and destroys every element for which pred is true.
  template <class Pred>
  std::size_t remove_if(Pred pred) {
    auto before = items_.size();
    std::erase_if(items_, [&](const auto& p) { return pred(*p); });
    return before - items_.size();
  }

  void clear() { items_.clear(); }
  [[nodiscard]] bool empty() const { return items_.empty(); }
  [[nodiscard]] std::size_t size() const { return items_.size(); }

  // Iteration in list order yields T& (not the owning pointers).
  class iterator {
   public:
    using base = typename std::vector<std::unique_ptr<T>>::const_iterator;
    explicit iterator(base it) : it_(it) {}
    T& operator*() const { return **it_; }
    T* operator->() const { return it_->get(); }
    iterator& operator++() { ++it_; return *this; }
    bool operator==(const iterator&) const = default;
   private:
    base it_;
  };
  iterator begin() const { return iterator(items_.begin()); }
  iterator end() const { return iterator(items_.end()); }

 private:
  std::vector<std::unique_ptr<T>> items_;
};

}  // namespace vt
