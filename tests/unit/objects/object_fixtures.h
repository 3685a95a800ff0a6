// Templates for the object tests, written the way applications fill them.
#pragma once

#include <deque>
#include <string_view>
#include <vector>

#include "pkcs11/objects/pkcs11_object.h"
#include "pkcs11/objects/pkcs11_object_builder.h"
#include "pkcs11/common/pkcs11_vendor.h"

namespace vt::test {

// Builds a CK_ATTRIBUTE array whose pValue pointers point into storage_. A copy would keep
// pointers into the source's storage, so copying is deleted. A moved deque keeps its elements in
// place, so a moved template stays valid.
class attribute_template {
 public:
  attribute_template() = default;
  attribute_template(const attribute_template&) = delete;  // entries point into storage_
  attribute_template(attribute_template&&) = default;
  attribute_template& operator=(const attribute_template&) = delete;

  // Stores the number as sizeof(CK_ULONG) bytes.
  attribute_template& number(CK_ATTRIBUTE_TYPE type, CK_ULONG n) {
    auto& b = store(&n, sizeof n);
    return add(type, b);
  }
  // Stores a single CK_BBOOL byte.
  attribute_template& flag(CK_ATTRIBUTE_TYPE type, bool on) {
    const CK_BBOOL b = on ? CK_TRUE : CK_FALSE;
    return add(type, store(&b, 1));
  }
  // Copies only the characters: no terminating NUL is stored.
  attribute_template& text(CK_ATTRIBUTE_TYPE type, std::string_view s) {
    return add(type, store(s.data(), s.size()));
  }
  attribute_template& bytes(CK_ATTRIBUTE_TYPE type, std::vector<CK_BYTE> data) {
    storage_.push_back(std::move(data));
    return add(type, storage_.back());
  }
  // Keeps the caller's pointer and length as given, without copying. The caller must keep the data
  // alive, and null or mismatched lengths pass through unchanged.
  attribute_template& raw(CK_ATTRIBUTE_TYPE type, void* data, CK_ULONG length) {
    entries_.push_back({type, data, length});
    return *this;
  }
  attribute_template& klass(CK_OBJECT_CLASS c) { return number(CKA_CLASS, c); }

  // Valid only until the next entry is added, since entries_ may reallocate.
  CK_ATTRIBUTE* data() { return entries_.data(); }
  [[nodiscard]] CK_ULONG size() const { return static_cast<CK_ULONG>(entries_.size()); }

 private:
  // push_back on a deque never moves existing elements, so pointers handed out earlier stay valid.
  std::vector<CK_BYTE>& store(const void* p, std::size_t n) {
    const auto* b = static_cast<const CK_BYTE*>(p);
    storage_.emplace_back(b, b + n);
    return storage_.back();
  }
  // Entries are appended in call order and duplicates are kept; a repeated type appears twice, the
  // later one last.
  attribute_template& add(CK_ATTRIBUTE_TYPE type, std::vector<CK_BYTE>& b) {
    entries_.push_back({type, b.data(), static_cast<CK_ULONG>(b.size())});
    return *this;
  }
  std::deque<std::vector<CK_BYTE>> storage_;  // stable addresses for the entries
  std::vector<CK_ATTRIBUTE> entries_;
};

// Objects made here get creator 1 unless the test names another session.
inline std::unique_ptr<pkcs11_object> build(attribute_template& t, CK_SESSION_HANDLE creator = 1) {
  return build_object(creator, t.data(), t.size());
}
// Binds a temporary template so builds can be written in one chained expression.
inline std::unique_ptr<pkcs11_object> build(attribute_template&& t, CK_SESSION_HANDLE creator = 1) {
  return build(t, creator);
}

// The value of an attribute as bytes; empty when absent.
inline std::vector<CK_BYTE> bytes_of(const pkcs11_object& o, CK_ATTRIBUTE_TYPE type) {
  const auto* a = o.find_attribute(type);
  if (a == nullptr) return {};
  // Copies the stored value bytes.
  return {a->bytes().begin(), a->bytes().end()};
}

// Gives the characters without a NUL, matching how `text` stores a value.
inline std::vector<CK_BYTE> as_bytes(std::string_view s) { return {s.begin(), s.end()}; }

}  // namespace vt::test
