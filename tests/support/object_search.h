// Object searches the tests share, through any copy of the module: every
// object of a class (with a label, if one is given), and an attribute's value
// as text.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "pkcs11/pkcs11_ext.h"

namespace vt::test {

inline std::vector<CK_OBJECT_HANDLE> find_objects(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_CLASS cls,
                                                  const std::optional<std::string>& label = std::nullopt) {
  std::vector<CK_ATTRIBUTE> t{{CKA_CLASS, &cls, sizeof cls}};
  if (label) t.push_back({CKA_LABEL, const_cast<char*>(label->data()), static_cast<CK_ULONG>(label->size())});
  std::vector<CK_OBJECT_HANDLE> out;
  if (f->C_FindObjectsInit(h, t.data(), static_cast<CK_ULONG>(t.size())) != CKR_OK) return out;
  CK_OBJECT_HANDLE batch[32];
  CK_ULONG n = 0;
  while (f->C_FindObjects(h, batch, 32, &n) == CKR_OK && n > 0) out.insert(out.end(), batch, batch + n);
  f->C_FindObjectsFinal(h);
  return out;
}

// The value of `type` as text (empty, with a test failure, when it cannot be read).
inline std::string text_attribute(CK_FUNCTION_LIST* f, CK_SESSION_HANDLE h, CK_OBJECT_HANDLE o,
                                  CK_ATTRIBUTE_TYPE type = CKA_VALUE) {
  CK_ATTRIBUTE a{type, nullptr, 0};
  EXPECT_EQ(f->C_GetAttributeValue(h, o, &a, 1), CKR_OK);
  if (a.ulValueLen == CK_UNAVAILABLE_INFORMATION) return {};
  std::string value(a.ulValueLen, '\0');
  a.pValue = value.data();
  EXPECT_EQ(f->C_GetAttributeValue(h, o, &a, 1), CKR_OK);
  value.resize(a.ulValueLen);
  return value;
}

}  // namespace vt::test
