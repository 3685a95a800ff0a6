// One formatted simulated token with the user PIN set and a read-write
// session open, and the calls the object tests make most.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/api/slots/sim_fixture.h"
#include "tests/card/objstore/attribute_template.h"
#include "tests/card/objstore/object_material.h"

namespace vt::test {

using bytes = std::vector<std::uint8_t>;

class ObjectsTest : public FormattedTokenTest {
 protected:
  void SetUp() override {
    FormattedTokenTest::SetUp();
    session = open(slot);
  }

  CK_OBJECT_HANDLE create(tmpl t, CK_SESSION_HANDLE h = 0) {
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    EXPECT_EQ(f->C_CreateObject(h ? h : session, t.data(), t.size(), &object), CKR_OK);
    return object;
  }

  // Every match of a search, in the order the module gives them.
  std::vector<CK_OBJECT_HANDLE> find(tmpl t, CK_SESSION_HANDLE h = 0) {
    h = h ? h : session;
    EXPECT_EQ(f->C_FindObjectsInit(h, t.data(), t.size()), CKR_OK);
    std::vector<CK_OBJECT_HANDLE> out = rest_of_search(h);
    EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
    return out;
  }

  // Every match still to come in the running search of session h.
  std::vector<CK_OBJECT_HANDLE> rest_of_search(CK_SESSION_HANDLE h) {
    std::vector<CK_OBJECT_HANDLE> out;
    CK_OBJECT_HANDLE batch[16];
    CK_ULONG n = 0;
    do {
      EXPECT_EQ(f->C_FindObjects(h, batch, 16, &n), CKR_OK);
      out.insert(out.end(), batch, batch + n);
    } while (n > 0);
    return out;
  }

  // One attribute's value; empty when the module gives none.
  bytes attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, CK_SESSION_HANDLE h = 0) {
    h = h ? h : session;
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (f->C_GetAttributeValue(h, object, &a, 1) != CKR_OK) return {};
    bytes value(a.ulValueLen);
    a.pValue = value.data();
    EXPECT_EQ(f->C_GetAttributeValue(h, object, &a, 1), CKR_OK);
    return value;
  }
  std::string text(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    const bytes v = attribute(object, type);
    return {v.begin(), v.end()};
  }

  void user_login() { ASSERT_EQ(login(session, CKU_USER, USER_PIN), CKR_OK); }

  // The module unloaded and loaded again: nothing is left in memory.
  void restart() {
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    slot = only_slot();
    session = open(slot);
  }

  static tmpl data_object(std::string_view label, std::string_view value, bool token = true, bool priv = false) {
    return tmpl()
        .ulong(CKA_CLASS, CKO_DATA)
        .flag(CKA_TOKEN, token)
        .flag(CKA_PRIVATE, priv)
        .text(CKA_LABEL, label)
        .text(CKA_VALUE, value);
  }

  static tmpl rsa_private_key(const bytes& id) {
    return tmpl()
        .ulong(CKA_CLASS, CKO_PRIVATE_KEY)
        .ulong(CKA_KEY_TYPE, CKK_RSA)
        .flag(CKA_TOKEN, true)
        .append(rsa_private_components(id));
  }

  static tmpl certificate(const bytes& id) {
    return tmpl()
        .ulong(CKA_CLASS, CKO_CERTIFICATE)
        .ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
        .flag(CKA_TOKEN, true)
        .bytes(CKA_ID, id)
        .bytes(CKA_SUBJECT, CERT_SUBJECT)
        .bytes(CKA_VALUE, CERT_DER);
  }

  static tmpl of_class(CK_OBJECT_CLASS cls) { return tmpl().ulong(CKA_CLASS, cls); }

  CK_SESSION_HANDLE session = 0;
};

}  // namespace vt::test
