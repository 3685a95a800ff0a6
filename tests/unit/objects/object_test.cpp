/*
 * Tests object construction from templates: the defaults each class adds, template entries
 * overriding defaults and each other, templates that are refused, and the size C_GetObjectSize
 * reports. It also checks handle allocation, cloning, the four object kinds with each access
 * level's read and modify rules, and the one-byte usage-flag check. Objects are built through
 * test::build, and their attributes are compared as raw bytes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/unit/objects/object_fixtures.h"

#include "pkcs11/objects/pkcs11_attribute_server.h"
#include "pkcs11/objects/pkcs11_object_verifier.h"

namespace vt {
namespace {

using test::as_bytes;
using test::attribute_template;

// Used both in expected sizes and as a class entry's length, since CK_ULONG's width differs
// between platforms.
constexpr CK_ULONG ulong_size = sizeof(CK_ULONG);

// Each class gets its defaults; default labels carry no terminating NUL.
TEST(BuildObject, ClassDefaults) {
  struct row {
    CK_OBJECT_CLASS klass;
    // Number of attribute records the built object holds.
    std::size_t records;  // CKA_CLASS and the defaults
    std::string label;
    bool is_private;
  };
  const std::vector<row> rows = {
      {CKO_DATA, 10, "A data object", false},
      {CKO_CERTIFICATE, 6, "", false},
      {CKO_PUBLIC_KEY, 17, "A public obj", false},
      {CKO_PRIVATE_KEY, 22, "A private obj", true},
      {CKO_SECRET_KEY, 26, "A secret object", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.klass);
    // Creator 7 is passed so that creator() can be checked against a value other than the default
    // 1.
    auto o = test::build(attribute_template().klass(r.klass), 7);
    ASSERT_TRUE(o);
    EXPECT_EQ(o->object_class(), r.klass);
    EXPECT_EQ(o->creator(), 7u);
    ASSERT_NE(o->verifier(), nullptr);
    EXPECT_EQ(o->attributes().size(), r.records);
    // bytes_of gives empty both for an absent label and for an empty one, so the certificate row
    // holds either way.
    EXPECT_EQ(test::bytes_of(*o, CKA_LABEL), as_bytes(r.label));
    EXPECT_EQ(o->is_true(CKA_PRIVATE), r.is_private);
    // No class makes a token object by default.
    EXPECT_FALSE(o->is_token_object());
  }
}

// The label is given twice and the second wins. CKA_ENCRYPT false beats its default, and defaults
// the template does not name still appear.
TEST(BuildObject, TemplateWinsOverDefaultsAndLaterEntryWins) {
  auto o = test::build(attribute_template()
                           .klass(CKO_PUBLIC_KEY)
                           .text(CKA_LABEL, "first")
                           .flag(CKA_ENCRYPT, false)
                           .text(CKA_LABEL, "second"));
  ASSERT_TRUE(o);
  EXPECT_EQ(test::bytes_of(*o, CKA_LABEL), as_bytes("second"));
  EXPECT_EQ(o->flag(CKA_ENCRYPT), false);
  EXPECT_EQ(o->find_attribute(CKA_KEY_GEN_MECHANISM)->as_ulong(), CK_UNAVAILABLE_INFORMATION);
  EXPECT_EQ(test::bytes_of(*o, CKA_START_DATE), std::vector<CK_BYTE>(8, 0));
}

TEST(BuildObject, RefusedTemplates) {
  CK_ULONG hw = CKO_HW_FEATURE;
  std::uint32_t narrow_class = CKO_DATA;
  struct row {
    const char* name;
    attribute_template t;
  };
  std::vector<row> rows;
  rows.push_back({"no class", std::move(attribute_template().text(CKA_LABEL, "x"))});
  // CKO_HW_FEATURE is a valid class value, but no checker exists for it, so building fails.
  rows.push_back({"class without a checker", std::move(attribute_template().raw(CKA_CLASS, &hw, sizeof hw))});
  // A null value with a nonzero length is refused.
  rows.push_back({"class without a value", std::move(attribute_template().raw(CKA_CLASS, nullptr, ulong_size))});
  rows.push_back({"second class contradicts the first",
                  std::move(attribute_template().klass(CKO_DATA).klass(CKO_SECRET_KEY))});
  // Added only where the widths differ; where CK_ULONG is 32 bits this row would be a valid class.
  if (sizeof(CK_ULONG) != sizeof narrow_class)
    rows.push_back({"class narrower than CK_ULONG",
                    std::move(attribute_template().raw(CKA_CLASS, &narrow_class, sizeof narrow_class))});
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_FALSE(test::build(r.t));
  }
  // A null template that claims one entry is refused.
  EXPECT_FALSE(build_object(1, nullptr, 1));
}

// C_GetObjectSize of a data object built from {CKA_CLASS}: every record's
// value length plus 8.
TEST(BuildObject, DataObjectSize) {
  auto o = test::build(attribute_template().klass(CKO_DATA));
  ASSERT_TRUE(o);
  // 13 is the default label "A data object" without a NUL; three records are empty and two are
  // CK_ULONG wide.
  const CK_ULONG values = ulong_size /*class*/ + 1 /*token*/ + 13 /*label*/ + 1 /*private*/ +
                          1 /*modifiable*/ + 0 + 0 + 0 /*application, object id, value*/ +
                          ulong_size /*value len*/ + ulong_size /*data slot*/;
  CK_ULONG size = 0;
  ASSERT_EQ(get_object_size(*o, &size), CKR_OK);
  // Each of the 10 records adds 8; with an 8-byte CK_ULONG, values is 8+1+13+1+1+0+0+0+8+8 = 40,
  // so size is 120.
  EXPECT_EQ(size, values + 10 * 8);
  // A null output pointer is refused.
  EXPECT_EQ(get_object_size(*o, nullptr), CKR_ARGUMENTS_BAD);
}

// A creation builds the object, then checks the template on a temporary
// object, so two creations in a row give handles 2 apart.
TEST(Handles, BuildAndCheckTakeOneHandleEach) {
  // Each creation builds an object, then runs check_create; the two steps together take two
  // handles.
  auto create = [] {
    attribute_template t;
    t.klass(CKO_DATA).text(CKA_VALUE, "v");
    auto o = test::build(t);
    EXPECT_EQ(o->verifier()->check_create(t.data(), t.size()), CKR_OK);
    return o;
  };
  auto first = create();
  auto second = create();
  // Handles start at 1000 or above.
  EXPECT_GE(first->handle(), 1000u);
  EXPECT_EQ(second->handle() - first->handle(), 2u);
}

TEST(Handles, CloneCopiesRecordsUnderANewHandle) {
  auto o = test::build(attribute_template().klass(CKO_PRIVATE_KEY).text(CKA_ID, "\x01"), 5);
  // The clone gets a fresh, higher handle and creator 0, and keeps the class, a verifier and the
  // size.
  auto c = o->clone_attributes();
  EXPECT_GT(c->handle(), o->handle());
  EXPECT_EQ(c->creator(), 0u);
  EXPECT_EQ(c->object_class(), CKO_PRIVATE_KEY);
  ASSERT_NE(c->verifier(), nullptr);
  EXPECT_EQ(c->object_size(), o->object_size());
  EXPECT_EQ(test::bytes_of(*c, CKA_ID), test::bytes_of(*o, CKA_ID));
  // The copy is independent of its source.
  c->set_attribute(CKA_ID, "\x02", 1);
  EXPECT_EQ(test::bytes_of(*o, CKA_ID), std::vector<CK_BYTE>{1});
}

TEST(Access, KindAndRulesByLevel) {
  using L = pkcs11_access_level;
  using K = pkcs11_object_kind;
  struct row {
    bool token, priv;
    K kind;
  };
  for (const row r : {row{false, false, K::session_public}, row{false, true, K::session_private},
                      row{true, false, K::token_public}, row{true, true, K::token_private}}) {
    auto o = test::build(attribute_template().klass(CKO_DATA).flag(CKA_TOKEN, r.token).flag(CKA_PRIVATE, r.priv));
    EXPECT_EQ(o->kind(), r.kind);
  }
  // Per level: the kinds 1..4 it may modify, and may read.
  struct rule_row {
    L level;
    std::string modify, read;
  };
  for (const auto& r : {rule_row{L::ro_public, "1", "13"}, rule_row{L::rw_public, "13", "13"},
                        rule_row{L::ro_user, "12", "1234"}, rule_row{L::rw_user, "1234", "1234"},
                        rule_row{L::rw_so, "13", "13"}, rule_row{static_cast<L>(7), "", ""}}) {
    // Each kind the level allows adds its digit, so for example rw_user builds "1234" for both
    // strings; level 7 allows nothing.
    std::string modify, read;
    for (int k = 1; k <= 4; ++k) {
      if (access_may_modify(r.level, static_cast<K>(k))) modify += char('0' + k);
      if (access_may_read(r.level, static_cast<K>(k))) read += char('0' + k);
    }
    EXPECT_EQ(modify, r.modify) << "level " << static_cast<int>(r.level);
    EXPECT_EQ(read, r.read) << "level " << static_cast<int>(r.level);
  }
  // An unknown state such as 99 maps to ro_public, the lowest level.
  EXPECT_EQ(access_level_from_state(CKS_RO_USER_FUNCTIONS), L::ro_user);
  EXPECT_EQ(access_level_from_state(CKS_RW_PUBLIC_SESSION), L::rw_public);
  EXPECT_EQ(access_level_from_state(99), L::ro_public);
}

TEST(TestFlag, UsageAttributeMustBeOneByteEqualToExpected) {
  // CKA_ENCRYPT is two bytes {1, 0}, CKA_SUBJECT is 300 bytes, and CKA_ID is then set to an empty
  // value.
  auto o = test::build(attribute_template()
                           .klass(CKO_SECRET_KEY)
                           .bytes(CKA_ENCRYPT, {1, 0})
                           .bytes(CKA_SUBJECT, std::vector<CK_BYTE>(300, 1)));
  o->set_attribute(CKA_ID, nullptr, 0);
  struct row {
    CK_ATTRIBUTE_TYPE type;
    CK_BYTE expected;
    CK_RV rv;
  };
  // DECRYPT uses its true default and SIGN its false one. The two-byte ENCRYPT fails although its
  // first byte is 1, as does the empty ID. A 300-byte subject gives BUFFER_TOO_SMALL, and an
  // absent modulus gives TYPE_INVALID.
  for (const auto& r : {row{CKA_DECRYPT, 1, CKR_OK}, row{CKA_SIGN, 1, CKR_KEY_TYPE_INCONSISTENT},
                        row{CKA_SIGN, 0, CKR_OK}, row{CKA_ENCRYPT, 1, CKR_KEY_TYPE_INCONSISTENT},
                        row{CKA_ID, 0, CKR_KEY_TYPE_INCONSISTENT}, row{CKA_SUBJECT, 1, CKR_BUFFER_TOO_SMALL},
                        row{CKA_MODULUS, 1, CKR_ATTRIBUTE_TYPE_INVALID}}) {
    EXPECT_EQ(o->test_flag(r.type, r.expected), r.rv) << "type " << r.type;
  }
}

}  // namespace
}  // namespace vt
