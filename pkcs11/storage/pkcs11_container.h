// pkcs11_container: one container of the token (a name, up to two key pairs
// and a certificate per pair), known by its slot 0 to 7 in "cmapfile".
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace vt {

class pkcs11_container {
 public:
  pkcs11_container(std::string name, std::size_t index) : name_(std::move(name)), index_(index) {}
  virtual ~pkcs11_container() = default;
  pkcs11_container(const pkcs11_container&) = delete;
  pkcs11_container& operator=(const pkcs11_container&) = delete;

  [[nodiscard]] const std::string& name() const { return name_; }
  [[nodiscard]] std::size_t index() const { return index_; }

 private:
  std::string name_;
  std::size_t index_;
};

}  // namespace vt
