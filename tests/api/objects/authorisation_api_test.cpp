// The authorisation check through the module, path by path: for every
// operation that touches an object, a private object used from a session
// that has not logged in (its handle guessed), a key without the usage
// attribute, a read-only session changing an object, and the allowed case.
#include <functional>
#include <string>
#include <vector>

#include "objects_fixture.h"

namespace vt::test {
namespace {

// Who runs the row: a session that is not logged in, a user's read-write
// session, or a user's read-only one.
enum class who { nobody, user, user_read_only };
// Which object the row hands the operation.
enum class what { usable, unusable, token_object };

class AuthorisationTest : public ObjectsTest {
 protected:
  void SetUp() override {
    ObjectsTest::SetUp();
    user_login();
    token_object = create(data_object("kept", "value", true, true));
  }

  // A private session AES key of 16 bytes that may do everything, or nothing.
  static tmpl aes_key(bool usable) {
    tmpl t = tmpl()
                 .ulong(CKA_CLASS, CKO_SECRET_KEY)
                 .ulong(CKA_KEY_TYPE, CKK_AES)
                 .bytes(CKA_VALUE, bytes(16, usable ? 0x11 : 0x22));
    for (CK_ATTRIBUTE_TYPE usage : {CKA_ENCRYPT, CKA_DECRYPT, CKA_SIGN, CKA_VERIFY, CKA_WRAP, CKA_UNWRAP, CKA_DERIVE,
                                    CKA_EXTRACTABLE})
      t.flag(usage, usable);
    return t;
  }

  // A session in the row's state. M_UpdateSessionState lowers the token to
  // nobody without a logout, so the private session objects stay in the
  // token's list: their handles are what a guesser would try.
  CK_SESSION_HANDLE session_of(who w) {
    const CK_SESSION_HANDLE s = open(slot, w != who::user_read_only);
    EXPECT_EQ(update_session_state(s, w == who::nobody ? 2 : 1), CKR_OK);
    return s;
  }

  CK_OBJECT_HANDLE token_object = 0;
};

using op_fn = std::function<CK_RV(CK_FUNCTION_LIST*, CK_SESSION_HANDLE, CK_OBJECT_HANDLE object,
                                  CK_OBJECT_HANDLE partner, bytes& wrapped)>;

CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};

TEST_F(AuthorisationTest, EveryPathAsksTheOneCheck) {
  struct operation {
    const char* name;
    op_fn run;
    CK_RV unknown;  // what the path answers for a handle it does not know
    CK_RV unusable;  // ... for the key without the usage attribute (0: no such row)
    CK_RV read_only;  // ... for a read-only session changing a token object (0: no such row)
  };
  const std::vector<operation> operations{
      {"C_EncryptInit", [](auto api, auto s, auto o, auto, auto&) { return api->C_EncryptInit(s, &ecb, o); },
       CKR_OBJECT_HANDLE_INVALID, CKR_KEY_TYPE_INCONSISTENT, 0},
      {"C_DecryptInit", [](auto api, auto s, auto o, auto, auto&) { return api->C_DecryptInit(s, &ecb, o); },
       CKR_OBJECT_HANDLE_INVALID, CKR_KEY_TYPE_INCONSISTENT, 0},
      {"C_SignInit", [](auto api, auto s, auto o, auto, auto&) { return api->C_SignInit(s, &hmac, o); },
       CKR_OBJECT_HANDLE_INVALID, CKR_KEY_TYPE_INCONSISTENT, 0},
      {"C_VerifyInit", [](auto api, auto s, auto o, auto, auto&) { return api->C_VerifyInit(s, &hmac, o); },
       CKR_OBJECT_HANDLE_INVALID, CKR_KEY_TYPE_INCONSISTENT, 0},
      {"C_DigestKey",
       [](auto api, auto s, auto o, auto, auto&) {
         CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
         EXPECT_EQ(api->C_DigestInit(s, &sha256), CKR_OK);
         return api->C_DigestKey(s, o);
       },
       CKR_OBJECT_HANDLE_INVALID, CKR_KEY_FUNCTION_NOT_PERMITTED, 0},
      {"C_WrapKey, wrapping key",
       [](auto api, auto s, auto o, auto partner, auto&) {
         bytes out(32);
         CK_ULONG n = 32;
         return api->C_WrapKey(s, &ecb, o, partner, out.data(), &n);
       },
       CKR_WRAPPING_KEY_HANDLE_INVALID, CKR_WRAPPED_KEY_INVALID, 0},
      {"C_WrapKey, key to wrap",
       [](auto api, auto s, auto o, auto partner, auto&) {
         bytes out(32);
         CK_ULONG n = 32;
         return api->C_WrapKey(s, &ecb, partner, o, out.data(), &n);
       },
       CKR_OBJECT_HANDLE_INVALID, CKR_KEY_NOT_WRAPPABLE, 0},
      {"C_UnwrapKey",
       [](auto api, auto s, auto o, auto, auto& wrapped) {
         tmpl t = tmpl().ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_AES).flag(CKA_PRIVATE, false);
         CK_OBJECT_HANDLE key = 0;
         return api->C_UnwrapKey(s, &ecb, o, wrapped.data(), static_cast<CK_ULONG>(wrapped.size()), t.data(),
                               t.size(), &key);
       },
       CKR_OBJECT_HANDLE_INVALID, CKR_WRAPPED_KEY_INVALID, 0},
      {"C_DeriveKey",
       [](auto api, auto s, auto o, auto, auto&) {
         CK_MECHANISM sha256{CKM_SHA256_KEY_DERIVATION, nullptr, 0};
         tmpl t = tmpl().ulong(CKA_CLASS, CKO_SECRET_KEY).flag(CKA_PRIVATE, false).ulong(CKA_VALUE_LEN, 16);
         CK_OBJECT_HANDLE key = 0;
         return api->C_DeriveKey(s, &sha256, o, t.data(), t.size(), &key);
       },
       CKR_OBJECT_HANDLE_INVALID, CKR_KEY_FUNCTION_NOT_PERMITTED, 0},
      {"C_GetObjectSize",
       [](auto api, auto s, auto o, auto, auto&) {
         CK_ULONG size = 0;
         return api->C_GetObjectSize(s, o, &size);
       },
       CKR_OBJECT_HANDLE_INVALID, 0, 0},
      {"C_GetAttributeValue",
       [](auto api, auto s, auto o, auto, auto&) {
         CK_ATTRIBUTE label{CKA_LABEL, nullptr, 0};
         return api->C_GetAttributeValue(s, o, &label, 1);
       },
       CKR_OBJECT_HANDLE_INVALID, 0, 0},
      {"C_SetAttributeValue",
       [](auto api, auto s, auto o, auto, auto&) {
         tmpl t = tmpl().text(CKA_LABEL, "renamed");
         return api->C_SetAttributeValue(s, o, t.data(), t.size());
       },
       CKR_OBJECT_HANDLE_INVALID, 0, CKR_ATTRIBUTE_READ_ONLY},
      {"C_CopyObject",
       [](auto api, auto s, auto o, auto, auto&) {
         // A session copy: what the session may make, so that only the
         // source's check can refuse it.
         tmpl t = tmpl().flag(CKA_TOKEN, false);
         CK_OBJECT_HANDLE copy = 0;
         return api->C_CopyObject(s, o, t.data(), t.size(), &copy);
       },
       CKR_OBJECT_HANDLE_INVALID, 0, CKR_SESSION_READ_ONLY},
      {"C_DestroyObject", [](auto api, auto s, auto o, auto, auto&) { return api->C_DestroyObject(s, o); },
       CKR_OBJECT_HANDLE_INVALID, 0, CKR_SESSION_READ_ONLY},
  };
  struct rule {
    const char* name;
    who runner;
    what object;
    CK_RV operation::*expected;  // null: CKR_OK
  };
  const rule rules[] = {
      {"private object, no login", who::nobody, what::usable, &operation::unknown},
      {"no usage attribute", who::user, what::unusable, &operation::unusable},
      {"read-only session changing a token object", who::user_read_only, what::token_object,
       &operation::read_only},
      {"allowed", who::user, what::usable, nullptr},
  };

  for (const operation& op : operations) {
    for (const rule& r : rules) {
      const CK_RV expected = r.expected ? op.*r.expected : CKR_OK;
      if (r.expected && expected == 0) continue;  // the rule has no row for this path
      SCOPED_TRACE(std::string(op.name) + ": " + r.name);
      // Fresh objects for every row, made by the user; the partner of the
      // wrapping rows is a public key that every session sees.
      ASSERT_EQ(update_session_state(session, 1), CKR_OK);
      const CK_OBJECT_HANDLE usable = create(aes_key(true));
      const CK_OBJECT_HANDLE unusable = create(aes_key(false));
      const CK_OBJECT_HANDLE partner = create(aes_key(true).flag(CKA_PRIVATE, false));
      bytes wrapped(16);
      CK_ULONG n = 16;
      ASSERT_EQ(f->C_WrapKey(session, &ecb, usable, partner, wrapped.data(), &n), CKR_OK);

      const CK_OBJECT_HANDLE object = r.object == what::usable     ? usable
                                      : r.object == what::unusable ? unusable
                                                                   : token_object;
      const CK_SESSION_HANDLE s = session_of(r.runner);
      EXPECT_EQ(op.run(f, s, object, partner, wrapped), expected);
      ASSERT_EQ(f->C_CloseSession(s), CKR_OK);
    }
  }
  // The token object the read-only rows tried to change is as it was.
  ASSERT_EQ(update_session_state(session, 1), CKR_OK);
  EXPECT_EQ(text(token_object, CKA_LABEL), "kept");
}

// Searches apply the same rule: a private object is listed to users only.
TEST_F(AuthorisationTest, SearchesListPrivateObjectsToUsersOnly) {
  const CK_OBJECT_HANDLE key = create(aes_key(true));
  const CK_SESSION_HANDLE s = session_of(who::nobody);
  EXPECT_TRUE(find(of_class(CKO_SECRET_KEY), s).empty());
  ASSERT_EQ(update_session_state(s, 1), CKR_OK);
  EXPECT_EQ(find(of_class(CKO_SECRET_KEY), s), std::vector<CK_OBJECT_HANDLE>{key});
}

}  // namespace
}  // namespace vt::test
