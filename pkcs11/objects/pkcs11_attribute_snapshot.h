// The values some attributes of an object had, to put back when a change
// cannot be made persistent.
#pragma once

#include <optional>
#include <utility>
#include <vector>

#include "pkcs11/objects/pkcs11_attribute.h"
#include "pkcs11/objects/pkcs11_object.h"

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_attribute_snapshot {
 public:
  // The current values of the types the template names (absent ones too).
  pkcs11_attribute_snapshot(const pkcs11_object& object, const CK_ATTRIBUTE* entries, CK_ULONG n) {
    for (CK_ULONG i = 0; entries != nullptr && i < n; ++i) {
      const pkcs11_attribute* record = object.find_attribute(entries[i].type);
      saved_.emplace_back(entries[i].type,
                          record != nullptr ? std::optional<pkcs11_attribute>(std::in_place, *record) : std::nullopt);
    }
  }

  // Every saved type gets its old value back; types that were absent go.
  void restore(pkcs11_object& object) const {
    for (const auto& [type, record] : saved_) {
      if (record) {
        object.set_attribute(type, record->bytes().data(), record->length());
      } else {
        object.remove_attribute(type);
      }
    }
  }

 private:
  std::vector<std::pair<CK_ATTRIBUTE_TYPE, std::optional<pkcs11_attribute>>> saved_;
};

}  // namespace vt
