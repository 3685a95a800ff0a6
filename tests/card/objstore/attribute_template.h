// An attribute template for tests that owns its values.
#pragma once

#include <cstdint>
#include <list>
#include <string_view>
#include <vector>

#include <p11-kit/pkcs11.h>

namespace vt::test {

// An attribute template that owns its values.
class tmpl {
 public:
  tmpl() = default;
  // A copy owns copies of the values (the entries point into them).
  tmpl(const tmpl& other) { append(other); }
  tmpl& operator=(const tmpl&) = delete;

  // Copies of the entries of `other`, after this template's own.
  tmpl& append(const tmpl& other) {
    auto value = other.values_.begin();
    for (const CK_ATTRIBUTE& e : other.entries_) {
      add(e.type, value->data(), value->size());
      ++value;
    }
    return *this;
  }

  tmpl& ulong(CK_ATTRIBUTE_TYPE type, CK_ULONG v) {
    return add(type, reinterpret_cast<const std::uint8_t*>(&v), sizeof v);
  }
  tmpl& flag(CK_ATTRIBUTE_TYPE type, bool on) {
    const std::uint8_t b = on ? 1 : 0;
    return add(type, &b, 1);
  }
  tmpl& text(CK_ATTRIBUTE_TYPE type, std::string_view s) {
    return add(type, reinterpret_cast<const std::uint8_t*>(s.data()), s.size());
  }
  tmpl& bytes(CK_ATTRIBUTE_TYPE type, const std::vector<std::uint8_t>& b) { return add(type, b.data(), b.size()); }

  CK_ATTRIBUTE* data() { return entries_.data(); }
  CK_ULONG size() const { return static_cast<CK_ULONG>(entries_.size()); }

 private:
  tmpl& add(CK_ATTRIBUTE_TYPE type, const std::uint8_t* p, std::size_t n) {
    auto& v = values_.emplace_back(p, p + n);
    entries_.push_back({type, v.data(), static_cast<CK_ULONG>(v.size())});
    return *this;
  }
  std::list<std::vector<std::uint8_t>> values_;
  std::vector<CK_ATTRIBUTE> entries_;
};

}  // namespace vt::test
