/*
 * Tests get_attribute_value and set_attribute_value on objects built from attribute templates.
 * get_attribute_value fills a caller's CK_ATTRIBUTE array entry by entry. It marks unknown,
 * too-small and withheld entries with CK_UNAVAILABLE_INFORMATION and keeps filling the rest. For
 * token objects it also asks a pkcs11_object_completer, whose failure is not passed on.
 * set_attribute_value checks each entry against the object's class and the caller's access level,
 * and applies either the whole template or nothing. fake_completer counts completion calls and can
 * add a value or return a failure code.
 */
#include <gtest/gtest.h>

#include <array>
#include <functional>
#include <string>
#include <vector>

#include "tests/unit/objects/object_fixtures.h"

#include "pkcs11/objects/pkcs11_attribute_server.h"
#include "pkcs11/objects/pkcs11_object_completer.h"

namespace vt {
namespace {

using test::as_bytes;
using test::attribute_template;
using L = pkcs11_access_level;

// This is the length the server writes into an entry it cannot fill.
constexpr CK_ULONG unavailable = CK_UNAVAILABLE_INFORMATION;

// CKA_EXTRACTABLE is true here, so in these tests only the sensitive argument decides whether the
// key is sensitive.
std::unique_ptr<pkcs11_object> rsa_private_key(bool sensitive) {
  return test::build(attribute_template()
                         .klass(CKO_PRIVATE_KEY)
                         .flag(CKA_SENSITIVE, sensitive)
                         .flag(CKA_EXTRACTABLE, true)
                         .bytes(CKA_MODULUS, {0xC1, 0xC2, 0xC3})
                         .bytes(CKA_PRIVATE_EXPONENT, {0xD1}));
}

// Counts completions and can fill in a value the card holds.
struct fake_completer : pkcs11_object_completer {
  int calls = 0;
  CK_RV result = CKR_OK;
  std::function<void(pkcs11_object&)> fill;
  // fill runs before result is returned, so a test can add a value and still report a failure.
  CK_RV complete_object(pkcs11_object& o) override {
    ++calls;
    if (fill) fill(o);
    return result;
  }
};

TEST(GetAttributeValue, UnknownAndTooSmallEntriesAreMarkedAndTheRestFilled) {
  auto key = rsa_private_key(false);
  std::array<CK_BYTE, 64> label{};
  std::array<CK_BYTE, 2> modulus{0xEE, 0xEE};
  // No completer is given, so only the object's own attributes count.
  std::array<CK_ATTRIBUTE, 3> t{{{CKA_EC_POINT, nullptr, 0},
                                 {CKA_LABEL, label.data(), label.size()},
                                 {CKA_MODULUS, modulus.data(), modulus.size()}}};
  // Even with the call as a whole reporting CKR_BUFFER_TOO_SMALL, the label still gets its 13
  // bytes. The 3-byte modulus does not fit in 2 bytes, so its buffer is left untouched and its
  // length is marked unavailable.
  EXPECT_EQ(get_attribute_value(*key, nullptr, t.data(), 3), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(t[0].ulValueLen, unavailable);
  EXPECT_EQ(t[1].ulValueLen, 13u);
  EXPECT_EQ(std::string(label.begin(), label.begin() + 13), "A private obj");
  EXPECT_EQ(t[2].ulValueLen, unavailable);
  EXPECT_EQ(modulus[0], 0xEE);

  // A null value pointer asks for the length.
  CK_ATTRIBUTE query{CKA_MODULUS, nullptr, 0};
  EXPECT_EQ(get_attribute_value(*key, nullptr, &query, 1), CKR_OK);
  EXPECT_EQ(query.ulValueLen, 3u);
  // A null template with a count of 1 is refused outright.
  EXPECT_EQ(get_attribute_value(*key, nullptr, nullptr, 1), CKR_ARGUMENTS_BAD);
}

// Sensitive: CKA_SENSITIVE true, or CKA_EXTRACTABLE false (a secret key's
// default). Only the sensitive types are withheld, size queries included.
TEST(GetAttributeValue, SensitiveObjectsWithholdSensitiveTypesOnly) {
  auto sensitive_key = rsa_private_key(true);
  auto open_key = rsa_private_key(false);
  // No CKA_EXTRACTABLE is given for this secret key, so by the default named above its value is
  // withheld.
  auto secret = test::build(
      attribute_template().klass(CKO_SECRET_KEY).number(CKA_KEY_TYPE, CKK_AES).bytes(CKA_VALUE, {1, 2, 3}));
  struct row {
    const char* name;
    pkcs11_object& o;
    CK_ATTRIBUTE_TYPE type;
    CK_RV rv;
  };
  for (const auto& r : {row{"exponent of sensitive key", *sensitive_key, CKA_PRIVATE_EXPONENT, CKR_ATTRIBUTE_SENSITIVE},
                        row{"modulus of sensitive key", *sensitive_key, CKA_MODULUS, CKR_OK},
                        row{"exponent of open key", *open_key, CKA_PRIVATE_EXPONENT, CKR_OK},
                        row{"value of unextractable secret", *secret, CKA_VALUE, CKR_ATTRIBUTE_SENSITIVE}}) {
    SCOPED_TRACE(r.name);
    std::array<CK_BYTE, 16> buf{};
    CK_ATTRIBUTE a{r.type, buf.data(), buf.size()};
    EXPECT_EQ(get_attribute_value(r.o, nullptr, &a, 1), r.rv);
    if (r.rv == CKR_ATTRIBUTE_SENSITIVE) {
      EXPECT_EQ(a.ulValueLen, unavailable);
    }
    // A size query with a null pointer gets the same code, so a withheld attribute does not reveal
    // its length either.
    CK_ATTRIBUTE query{r.type, nullptr, 0};
    EXPECT_EQ(get_attribute_value(r.o, nullptr, &query, 1), r.rv);
  }
}

// Token objects are completed from the card first; a failed completion only
// leaves the attribute missing.
TEST(GetAttributeValue, TokenObjectsAreCompletedAndFailuresIgnored) {
  auto token_cert = test::build(attribute_template().klass(CKO_CERTIFICATE).flag(CKA_TOKEN, true));
  auto session_cert = test::build(attribute_template().klass(CKO_CERTIFICATE));
  fake_completer card;
  card.fill = [](pkcs11_object& o) { o.set_attribute(CKA_VALUE, "DER", 3); };
  CK_ATTRIBUTE a{CKA_VALUE, nullptr, 0};
  EXPECT_EQ(get_attribute_value(*token_cert, &card, &a, 1), CKR_OK);
  EXPECT_EQ(a.ulValueLen, 3u);
  EXPECT_EQ(card.calls, 1);

  // A session object is not sent to the completer, so the call count stays at 1 and the missing
  // value is reported as an unknown type.
  EXPECT_EQ(get_attribute_value(*session_cert, &card, &a, 1), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(card.calls, 1);

  fake_completer broken;
  broken.result = CKR_DEVICE_ERROR;
  CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
  // On a session object the completer is not asked, so its failure code does not affect a label
  // that is present.
  EXPECT_EQ(get_attribute_value(*session_cert, &broken, &label, 1), CKR_OK);
  auto other_token_cert = test::build(attribute_template().klass(CKO_CERTIFICATE).flag(CKA_TOKEN, true));
  // The token object does call the completer. Its CKR_DEVICE_ERROR is dropped, and the call
  // reports only that the value is absent.
  EXPECT_EQ(get_attribute_value(*other_token_cert, &broken, &a, 1), CKR_ATTRIBUTE_TYPE_INVALID);
  EXPECT_EQ(broken.calls, 1);
}

TEST(SetAttributeValue, RulesAndRefusals) {
  auto public_key = [] { return test::build(attribute_template().klass(CKO_PUBLIC_KEY)); };
  auto certificate = [] { return test::build(attribute_template().klass(CKO_CERTIFICATE)); };
  auto sensitive_key = [] { return rsa_private_key(true); };
  auto unextractable_key = [] {
    return test::build(attribute_template().klass(CKO_PRIVATE_KEY).flag(CKA_EXTRACTABLE, false));
  };
  auto sensitive_data = [] { return test::build(attribute_template().klass(CKO_DATA).flag(CKA_SENSITIVE, true)); };

  struct row {
    const char* name;
    std::function<std::unique_ptr<pkcs11_object>()> make;
    L level;
    CK_ATTRIBUTE_TYPE type;
    CK_BYTE b;
    CK_RV rv;
  };
  // CKA_ALWAYS_SENSITIVE and CKA_TRUSTED may be cleared by a user. Setting CKA_TRUSTED needs the
  // rw_so level and a public key; on a certificate it is refused even from the SO. A read-only
  // public session is still allowed to change a public key's label.
  const std::vector<row> rows = {
      {"label of a public key", public_key, L::ro_public, CKA_LABEL, 'x', CKR_OK},
      {"type not modifiable for the class", public_key, L::rw_user, CKA_KEY_TYPE, 1, CKR_ATTRIBUTE_READ_ONLY},
      {"always sensitive set false", public_key, L::rw_user, CKA_ALWAYS_SENSITIVE, 0, CKR_OK},
      {"always sensitive set true", public_key, L::rw_user, CKA_ALWAYS_SENSITIVE, 1, CKR_ATTRIBUTE_READ_ONLY},
      {"never extractable set true", public_key, L::rw_user, CKA_NEVER_EXTRACTABLE, 1, CKR_ATTRIBUTE_READ_ONLY},
      {"trusted from a user", public_key, L::rw_user, CKA_TRUSTED, 1, CKR_ATTRIBUTE_READ_ONLY},
      {"trusted from the SO", public_key, L::rw_so, CKA_TRUSTED, 1, CKR_OK},
      {"trusted false from a user", public_key, L::rw_user, CKA_TRUSTED, 0, CKR_OK},
      {"trusted on a certificate from the SO", certificate, L::rw_so, CKA_TRUSTED, 1, CKR_ATTRIBUTE_READ_ONLY},
      {"sensitive while sensitive", sensitive_key, L::rw_user, CKA_SENSITIVE, 1, CKR_ATTRIBUTE_READ_ONLY},
      {"extractable while unextractable", unextractable_key, L::rw_user, CKA_EXTRACTABLE, 1,
       CKR_ATTRIBUTE_READ_ONLY},
      {"value of a sensitive data object", sensitive_data, L::rw_user, CKA_VALUE, 'v', CKR_INFORMATION_SENSITIVE},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto o = r.make();
    // Each row writes one byte. Afterwards the attribute must equal that byte on success, or the
    // bytes captured here otherwise, so a refused write is shown to leave the object unchanged.
    const auto before = test::bytes_of(*o, r.type);
    CK_BYTE b = r.b;
    CK_ATTRIBUTE a{r.type, &b, 1};
    EXPECT_EQ(set_attribute_value(*o, r.level, &a, 1), r.rv);
    const auto expected = r.rv == CKR_OK ? std::vector<CK_BYTE>{r.b} : before;
    EXPECT_EQ(test::bytes_of(*o, r.type), expected);
  }
}

TEST(SetAttributeValue, OneRefusedEntryChangesNothing) {
  auto key = test::build(attribute_template().klass(CKO_PUBLIC_KEY));
  attribute_template t;
  t.text(CKA_LABEL, "new").flag(CKA_ENCRYPT, false).number(CKA_MODULUS_BITS, 2048);
  // CKA_MODULUS_BITS is refused, so the label and CKA_ENCRYPT, which come earlier in the template,
  // keep their old values too.
  EXPECT_EQ(set_attribute_value(*key, L::rw_user, t.data(), t.size()), CKR_ATTRIBUTE_READ_ONLY);
  EXPECT_EQ(test::bytes_of(*key, CKA_LABEL), as_bytes("A public obj"));
  EXPECT_EQ(key->flag(CKA_ENCRYPT), true);

  attribute_template ok;
  ok.text(CKA_LABEL, "new").flag(CKA_ENCRYPT, false);
  EXPECT_EQ(set_attribute_value(*key, L::rw_user, ok.data(), ok.size()), CKR_OK);
  EXPECT_EQ(test::bytes_of(*key, CKA_LABEL), as_bytes("new"));
  EXPECT_EQ(key->flag(CKA_ENCRYPT), false);
  // A null template is refused even with a count of zero.
  EXPECT_EQ(set_attribute_value(*key, L::rw_user, nullptr, 0), CKR_ARGUMENTS_BAD);
}

}  // namespace
}  // namespace vt
