// pkcs11_container_list: the token's containers in load or creation order,
// looked up by exact name.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "pkcs11/common/pkcs11_node_list.h"
#include "pkcs11/storage/pkcs11_container.h"

namespace vt {

// Each container is handed to pkcs11_node_list as a unique_ptr, so the pointers that find and add
// return belong to the list.
class pkcs11_container_list {
 public:
  pkcs11_container_list() = default;
  virtual ~pkcs11_container_list() = default;
  pkcs11_container_list(const pkcs11_container_list&) = delete;
  pkcs11_container_list& operator=(const pkcs11_container_list&) = delete;

  // The whole name must be equal, case included: "cont_a" matches neither "cont_A" nor "cont_".
  [[nodiscard]] pkcs11_container* find(std::string_view name) const {
    return items_.find_if([name](const pkcs11_container& c) { return c.name() == name; });
  }
  // Neither the name nor the index is checked for a duplicate here; create_container checks the
  // name against find before it calls this.
  pkcs11_container* add(std::string name, std::size_t index) {
    return items_.append(std::make_unique<pkcs11_container>(std::move(name), index));
  }
  // load_containers empties and rebuilds this list through clear, so a caller must not keep a
  // container pointer across a reload.
  void remove(const pkcs11_container* container) { items_.remove(container); }
  void clear() { items_.clear(); }
  [[nodiscard]] bool empty() const { return items_.empty(); }
  [[nodiscard]] std::size_t size() const { return items_.size(); }
  [[nodiscard]] auto begin() const { return items_.begin(); }
  [[nodiscard]] auto end() const { return items_.end(); }

 private:
  pkcs11_node_list<pkcs11_container> items_;
};

}  // namespace vt
