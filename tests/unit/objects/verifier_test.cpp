/*
 * Tests the per-class template checker reached through a built object's verifier(). check_create,
 * check_copy, check_generate and check_unwrap answer CKR_OK, CKR_TEMPLATE_INCOMPLETE or
 * CKR_TEMPLATE_INCONSISTENT by class and operation, and copy checks compare against the source
 * object. Each table row builds a source of its class, with extra attributes for copies, turns its
 * items into a template and runs one check. build_generated_key is then tested for the flags of
 * each generated half and for refusals by session level, class and template.
 */
#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/objects/object_fixtures.h"

#include "pkcs11/objects/pkcs11_attribute_types.h"
#include "pkcs11/objects/pkcs11_generated_key.h"
#include "pkcs11/objects/pkcs11_object_verifier.h"

namespace vt {
namespace {

using test::attribute_template;

// A template entry: integer types hold the number, every other type one byte
// (enough for rules that look at presence or at a boolean).
struct item {
  CK_ATTRIBUTE_TYPE type;
  // With v left at 1, a boolean entry is true and an integer entry is 1.
  CK_ULONG v = 1;
};

// Integer types get v as a CK_ULONG and every other type one CK_BBOOL byte from v != 0. The local
// template is returned by move, since copying is deleted.
attribute_template make(const std::vector<item>& items) {
  attribute_template t;
  for (const item& i : items) {
    if (is_ulong_attribute(i.type))
      t.number(i.type, i.v);
    else
      t.flag(i.type, i.v != 0);
  }
  return t;
}

enum class op { create, copy, generate, unwrap };

struct check_row {
  const char* name;
  CK_OBJECT_CLASS klass;
  op what;
  std::vector<item> tmpl;
  CK_RV rv;
  // Empty for every operation but copy.
  std::vector<item> source = {};  // extra attributes of the copied object
};

const item ec{CKA_KEY_TYPE, CKK_EC};
const item rsa{CKA_KEY_TYPE, CKK_RSA};
constexpr CK_RV ok = CKR_OK;
constexpr CK_RV incomplete = CKR_TEMPLATE_INCOMPLETE;
constexpr CK_RV inconsistent = CKR_TEMPLATE_INCONSISTENT;

// Entries of each template are in order. A missing required attribute is reported before a
// forbidden one ("required before forbidden" gives INCOMPLETE despite CKA_LOCAL). An explicit RSA
// key type makes EC parameters count for nothing. Data objects accept any generate or copy
// template, and certificates any unwrap template.
const std::vector<check_row> check_rows = {
    // create
    {"data", CKO_DATA, op::create, {}, ok},
    {"data with CKA_LOCAL", CKO_DATA, op::create, {{CKA_LOCAL}}, inconsistent},
    {"certificate", CKO_CERTIFICATE, op::create, {{CKA_CERTIFICATE_TYPE, CKC_X_509}, {CKA_SUBJECT}, {CKA_VALUE}}, ok},
    {"certificate without subject", CKO_CERTIFICATE, op::create, {{CKA_CERTIFICATE_TYPE, CKC_X_509}, {CKA_VALUE}},
     incomplete},
    {"RSA public", CKO_PUBLIC_KEY, op::create, {{CKA_MODULUS}, {CKA_PUBLIC_EXPONENT}}, ok},
    {"RSA public with modulus bits", CKO_PUBLIC_KEY, op::create,
     {{CKA_MODULUS}, {CKA_PUBLIC_EXPONENT}, {CKA_MODULUS_BITS, 2048}}, inconsistent},
    {"required before forbidden", CKO_PUBLIC_KEY, op::create, {{CKA_PUBLIC_EXPONENT}, {CKA_LOCAL}}, incomplete},
    {"RSA public trusted", CKO_PUBLIC_KEY, op::create, {{CKA_MODULUS}, {CKA_PUBLIC_EXPONENT}, {CKA_TRUSTED}},
     inconsistent},
    {"RSA public untrusted", CKO_PUBLIC_KEY, op::create,
     {{CKA_MODULUS}, {CKA_PUBLIC_EXPONENT}, {CKA_TRUSTED, 0}}, ok},
    {"EC public by its parameters", CKO_PUBLIC_KEY, op::create, {{CKA_EC_PARAMS}, {CKA_EC_POINT}}, ok},
    {"EC public without point", CKO_PUBLIC_KEY, op::create, {{CKA_EC_PARAMS}}, incomplete},
    {"EC public may give modulus bits", CKO_PUBLIC_KEY, op::create,
     {ec, {CKA_EC_PARAMS}, {CKA_EC_POINT}, {CKA_MODULUS_BITS, 256}}, ok},
    {"key type decides over parameters", CKO_PUBLIC_KEY, op::create, {rsa, {CKA_EC_PARAMS}, {CKA_EC_POINT}},
     incomplete},
    {"EC private", CKO_PRIVATE_KEY, op::create, {ec, {CKA_EC_PARAMS}, {CKA_VALUE}}, ok},
    {"EC private with mechanism", CKO_PRIVATE_KEY, op::create,
     {ec, {CKA_EC_PARAMS}, {CKA_VALUE}, {CKA_KEY_GEN_MECHANISM, CKM_EC_KEY_PAIR_GEN}}, inconsistent},
    {"RSA private", CKO_PRIVATE_KEY, op::create, {{CKA_MODULUS}, {CKA_PRIVATE_EXPONENT}}, ok},
    {"RSA private always sensitive", CKO_PRIVATE_KEY, op::create,
     {{CKA_MODULUS}, {CKA_PRIVATE_EXPONENT}, {CKA_ALWAYS_SENSITIVE, 0}}, inconsistent},
    {"secret", CKO_SECRET_KEY, op::create, {{CKA_KEY_TYPE, CKK_AES}, {CKA_VALUE}}, ok},
    {"secret with value length", CKO_SECRET_KEY, op::create,
     {{CKA_KEY_TYPE, CKK_AES}, {CKA_VALUE}, {CKA_VALUE_LEN, 16}}, inconsistent},
    {"secret without key type", CKO_SECRET_KEY, op::create, {{CKA_VALUE}}, incomplete},
    // generate
    {"secret with value length", CKO_SECRET_KEY, op::generate, {{CKA_VALUE_LEN, 16}}, ok},
    {"secret with value", CKO_SECRET_KEY, op::generate, {{CKA_VALUE}}, inconsistent},
    {"RSA public without modulus bits", CKO_PUBLIC_KEY, op::generate, {}, incomplete},
    {"RSA public", CKO_PUBLIC_KEY, op::generate, {{CKA_MODULUS_BITS, 2048}}, ok},
    {"RSA public local", CKO_PUBLIC_KEY, op::generate, {{CKA_MODULUS_BITS, 2048}, {CKA_LOCAL}}, inconsistent},
    {"EC public", CKO_PUBLIC_KEY, op::generate, {{CKA_EC_PARAMS}}, ok},
    {"EC public with point", CKO_PUBLIC_KEY, op::generate, {{CKA_EC_PARAMS}, {CKA_EC_POINT}}, inconsistent},
    {"RSA private", CKO_PRIVATE_KEY, op::generate, {{CKA_SIGN}}, ok},
    {"RSA private with modulus", CKO_PRIVATE_KEY, op::generate, {{CKA_MODULUS}}, inconsistent},
    {"EC private with value", CKO_PRIVATE_KEY, op::generate, {ec, {CKA_VALUE}}, inconsistent},
    {"data accepts anything", CKO_DATA, op::generate, {{CKA_LOCAL}}, ok},
    // unwrap
    {"public without key type", CKO_PUBLIC_KEY, op::unwrap, {}, incomplete},
    {"public", CKO_PUBLIC_KEY, op::unwrap, {rsa}, ok},
    {"public local", CKO_PUBLIC_KEY, op::unwrap, {rsa, {CKA_LOCAL, 0}}, inconsistent},
    {"EC private with parameters", CKO_PRIVATE_KEY, op::unwrap, {ec, {CKA_EC_PARAMS}}, inconsistent},
    {"RSA private with parameters", CKO_PRIVATE_KEY, op::unwrap, {rsa, {CKA_EC_PARAMS}}, ok},
    {"RSA private with a prime", CKO_PRIVATE_KEY, op::unwrap, {rsa, {CKA_PRIME_1}}, inconsistent},
    {"secret", CKO_SECRET_KEY, op::unwrap, {{CKA_KEY_TYPE, CKK_AES}}, ok},
    {"secret with value", CKO_SECRET_KEY, op::unwrap, {{CKA_KEY_TYPE, CKK_AES}, {CKA_VALUE}}, inconsistent},
    {"certificate accepts anything", CKO_CERTIFICATE, op::unwrap, {}, ok},
    // copy, against the source object
    {"sensitive private key made non-sensitive", CKO_PRIVATE_KEY, op::copy, {{CKA_SENSITIVE, 0}}, inconsistent,
     {{CKA_SENSITIVE, 1}}},
    {"sensitive private key kept sensitive", CKO_PRIVATE_KEY, op::copy, {{CKA_SENSITIVE, 1}}, ok,
     {{CKA_SENSITIVE, 1}}},
    {"unextractable private key made extractable", CKO_PRIVATE_KEY, op::copy, {{CKA_EXTRACTABLE, 1}},
     inconsistent},
    {"private key local changed", CKO_PRIVATE_KEY, op::copy, {{CKA_LOCAL, 0}}, inconsistent, {{CKA_LOCAL, 1}}},
    {"public key local unchanged", CKO_PUBLIC_KEY, op::copy, {{CKA_LOCAL, 0}}, ok},
    {"public key local changed", CKO_PUBLIC_KEY, op::copy, {{CKA_LOCAL, 1}}, inconsistent},
    {"secret key never extractable changed", CKO_SECRET_KEY, op::copy, {{CKA_NEVER_EXTRACTABLE, 1}},
     inconsistent},
    {"secret key trusted", CKO_SECRET_KEY, op::copy, {{CKA_TRUSTED, 1}}, inconsistent},
    {"secret key relabelled", CKO_SECRET_KEY, op::copy, {{CKA_LABEL}}, ok},
    {"data accepts anything", CKO_DATA, op::copy, {{CKA_LOCAL}}, ok},
};

TEST(TemplateChecks, RulesByClassAndOperation) {
  for (const auto& r : check_rows) {
    SCOPED_TRACE(r.name);
    // The class comes first, followed by the row's source extras, such as CKA_SENSITIVE true for
    // the sensitive copy rows.
    std::vector<item> source_items{{CKA_CLASS, r.klass}};
    source_items.insert(source_items.end(), r.source.begin(), r.source.end());
    auto source = test::build(make(source_items));
    ASSERT_TRUE(source);
    // The reference is used only while `source` lives, inside this iteration.
    const pkcs11_object_verifier& v = *source->verifier();
    auto t = make(r.tmpl);
    switch (r.what) {
      case op::create: EXPECT_EQ(v.check_create(t.data(), t.size()), r.rv); break;
      case op::copy: EXPECT_EQ(v.check_copy(t.data(), t.size()), r.rv); break;
      case op::generate: EXPECT_EQ(v.check_generate(t.data(), t.size()), r.rv); break;
      case op::unwrap: EXPECT_EQ(v.check_unwrap(t.data(), t.size()), r.rv); break;
    }
  }
}

TEST(TemplateChecks, NullTemplateWithEntries) {
  auto key = test::build(attribute_template().klass(CKO_SECRET_KEY));
  // A null template with two entries is refused as bad arguments; with zero entries it is an empty
  // template, which is incomplete for a secret key.
  EXPECT_EQ(key->verifier()->check_create(nullptr, 2), CKR_ARGUMENTS_BAD);
  EXPECT_EQ(key->verifier()->check_create(nullptr, 0), CKR_TEMPLATE_INCOMPLETE);
}

// ---- keys made by generation --------------------------------------------

TEST(GeneratedKey, EcPairIsSignOnlyAndMarkedLocal) {
  // The public template asks for encrypt and wrap, and the private one for decrypt and sign.
  auto pub_t = make({{CKA_EC_PARAMS}, {CKA_ENCRYPT, 1}, {CKA_WRAP, 1}});
  auto priv_t = make({{CKA_DECRYPT, 1}, {CKA_SIGN, 1}});
  std::unique_ptr<pkcs11_object> pub, priv;
  ASSERT_EQ(build_generated_key(9, pkcs11_access_level::rw_user, CKO_PUBLIC_KEY, CKM_EC_KEY_PAIR_GEN,
                                pub_t.data(), pub_t.size(), pub),
            CKR_OK);
  ASSERT_EQ(build_generated_key(9, pkcs11_access_level::rw_user, CKO_PRIVATE_KEY, CKM_EC_KEY_PAIR_GEN,
                                priv_t.data(), priv_t.size(), priv),
            CKR_OK);
  // Both halves carry the EC key type, CKA_LOCAL true and creator 9.
  for (const auto* o : {pub.get(), priv.get()}) {
    EXPECT_EQ(o->find_attribute(CKA_KEY_TYPE)->as_ulong(), CKK_EC);
    EXPECT_EQ(o->flag(CKA_LOCAL), true);
    EXPECT_EQ(o->creator(), 9u);
  }
  // Each half with the flags of its class only, as it reads back from the card.
  for (CK_ATTRIBUTE_TYPE t : {CKA_ENCRYPT, CKA_WRAP}) {
    EXPECT_EQ(pub->flag(t), false);
    EXPECT_EQ(priv->flag(t), std::nullopt);
  }
  for (CK_ATTRIBUTE_TYPE t : {CKA_DECRYPT, CKA_UNWRAP}) {
    EXPECT_EQ(priv->flag(t), false);
    EXPECT_EQ(pub->flag(t), std::nullopt);
  }
  // Only sign survives as true, and the private half alone gets ALWAYS_SENSITIVE and
  // NEVER_EXTRACTABLE.
  EXPECT_EQ(priv->flag(CKA_SIGN), true);
  EXPECT_EQ(priv->flag(CKA_ALWAYS_SENSITIVE), true);
  EXPECT_EQ(priv->flag(CKA_NEVER_EXTRACTABLE), true);
  EXPECT_EQ(pub->flag(CKA_ALWAYS_SENSITIVE), std::nullopt);
}

TEST(GeneratedKey, Refusals) {
  using L = pkcs11_access_level;
  struct row {
    const char* name;
    L level;
    CK_OBJECT_CLASS klass;
    CK_MECHANISM_TYPE mechanism;
    std::vector<item> tmpl;
    CK_RV rv;
  };
  // A secret key is private by default, so rw_public gives USER_NOT_LOGGED_IN; at ro_public the
  // read-only code is answered first. A template class that contradicts the requested class is
  // inconsistent, and CKO_HW_FEATURE gives INCOMPLETE.
  const std::vector<row> rows = {
      {"RSA public without modulus bits", L::rw_user, CKO_PUBLIC_KEY, CKM_RSA_PKCS_KEY_PAIR_GEN, {}, incomplete},
      {"token key from a read-only public session", L::ro_public, CKO_PUBLIC_KEY, CKM_RSA_PKCS_KEY_PAIR_GEN,
       {{CKA_MODULUS_BITS, 2048}, {CKA_TOKEN, 1}}, CKR_SESSION_READ_ONLY},
      {"private secret key from a public session", L::rw_public, CKO_SECRET_KEY, CKM_AES_KEY_GEN, {},
       CKR_USER_NOT_LOGGED_IN},
      {"private secret key from a read-only public session", L::ro_public, CKO_SECRET_KEY, CKM_AES_KEY_GEN, {},
       CKR_SESSION_READ_ONLY},
      {"secret key with a value", L::rw_user, CKO_SECRET_KEY, CKM_AES_KEY_GEN, {{CKA_VALUE}}, inconsistent},
      {"template of another class", L::rw_user, CKO_SECRET_KEY, CKM_AES_KEY_GEN, {{CKA_CLASS, CKO_DATA}},
       inconsistent},
      {"not a class of objects", L::rw_user, CKO_HW_FEATURE, CKM_AES_KEY_GEN, {}, incomplete},
      {"secret key", L::rw_user, CKO_SECRET_KEY, CKM_AES_KEY_GEN, {{CKA_VALUE_LEN, 32}, {CKA_TOKEN, 1}}, ok},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto t = make(r.tmpl);
    std::unique_ptr<pkcs11_object> key;
    EXPECT_EQ(build_generated_key(1, r.level, r.klass, r.mechanism, t.data(), t.size(), key), r.rv);
    // A key is handed back exactly when the call returns CKR_OK.
    EXPECT_EQ(key != nullptr, r.rv == CKR_OK);
  }
}

}  // namespace
}  // namespace vt
