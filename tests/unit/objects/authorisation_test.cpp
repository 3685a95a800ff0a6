// The authorisation check's rules, object by object: who sees, who changes,
// which usage attribute each purpose needs and what a refusal answers.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <vector>

#include "tests/unit/objects/object_fixtures.h"

#include "pkcs11/objects/pkcs11_authorisation.h"
#include "pkcs11/objects/pkcs11_object_list.h"

namespace vt {
namespace {

using test::attribute_template;
using L = pkcs11_access_level;
using U = object_use;

// Appends CKA_CLASS and an AES CKA_KEY_TYPE after whatever the caller already put in `t`, then
// builds the object with creator 1, so the caller's template is changed as a side effect.
std::unique_ptr<pkcs11_object> secret_key(attribute_template& t) {
  return test::build(t.klass(CKO_SECRET_KEY).number(CKA_KEY_TYPE, CKK_AES));
}
// Lets chained temporaries such as attribute_template().flag(...) be passed; the temporary lives
// to the end of the full expression, which covers the build.
std::unique_ptr<pkcs11_object> secret_key(attribute_template&& t) { return secret_key(t); }

TEST(Authorisation, RulesByPurpose) {
  using make_fn = std::function<std::unique_ptr<pkcs11_object>()>;
  // Only CKA_TOKEN is set; the key is private through the secret-key class default, the same
  // default session_private relies on.
  const make_fn token_private = [] { return secret_key(attribute_template().flag(CKA_TOKEN, true)); };
  const make_fn session_private = [] { return secret_key(attribute_template()); };
  const make_fn token_public = [] {
    return secret_key(attribute_template().flag(CKA_TOKEN, true).flag(CKA_PRIVATE, false));
  };
  const make_fn fixed = [] {
    return test::build(attribute_template().klass(CKO_DATA).flag(CKA_MODIFIABLE, false));
  };
  const make_fn data = [] { return test::build(attribute_template().klass(CKO_DATA)); };
  const make_fn no_wrap = [] { return secret_key(attribute_template().flag(CKA_WRAP, false)); };
  const make_fn derives = [] { return secret_key(attribute_template().flag(CKA_DERIVE, true)); };
  const make_fn extractable = [] { return secret_key(attribute_template().flag(CKA_EXTRACTABLE, true)); };
  const make_fn guarded = [] {
    return secret_key(attribute_template().flag(CKA_EXTRACTABLE, true).flag(CKA_WRAP_WITH_TRUSTED, true));
  };
  // These two are built once, outside the table, because rows keep raw pointers to them; they must
  // outlive the loop below.
  auto trusted = secret_key(attribute_template().flag(CKA_TRUSTED, true));
  auto untrusted = secret_key(attribute_template());

  struct row {
    const char* name;
    make_fn make;
    L level;
    U use;
    CK_RV rv;
    // Rows that name no wrapping key pass nullptr to authorise.
    const pkcs11_object* wrapping_key = nullptr;
  };
  const std::vector<row> rows{
      // See: a private object is unknown to every session but a user's.
      {"private, public session", token_private, L::rw_public, U::read, CKR_OBJECT_HANDLE_INVALID},
      {"private, SO session", token_private, L::rw_so, U::encrypt, CKR_OBJECT_HANDLE_INVALID},
      {"private wrapping key, public session", token_private, L::ro_public, U::wrap,
       CKR_WRAPPING_KEY_HANDLE_INVALID},
      {"private, user session", token_private, L::ro_user, U::read, CKR_OK},
      {"public token object, public session", token_public, L::ro_public, U::read, CKR_OK},
      // Change.
      {"token object changed from RO public", token_public, L::ro_public, U::modify, CKR_ATTRIBUTE_READ_ONLY},
      {"token object changed from RW public", token_public, L::rw_public, U::modify, CKR_OK},
      {"CKA_MODIFIABLE false", fixed, L::rw_user, U::modify, CKR_ATTRIBUTE_READ_ONLY},
      {"token object destroyed from RO user", token_private, L::ro_user, U::destroy, CKR_SESSION_READ_ONLY},
      {"session object destroyed from RO user", session_private, L::ro_user, U::destroy, CKR_OK},
      {"token object copied from RO user", token_private, L::ro_user, U::copy, CKR_SESSION_READ_ONLY},
      // Use: the usage attributes tested before keep their codes...
      {"encrypt, attribute absent", data, L::rw_user, U::encrypt, CKR_ATTRIBUTE_TYPE_INVALID},
      {"sign, attribute false", session_private, L::rw_user, U::sign, CKR_KEY_TYPE_INCONSISTENT},
      {"decrypt, default true", session_private, L::rw_user, U::decrypt, CKR_OK},
      {"wrap, default true", token_public, L::rw_user, U::wrap, CKR_OK},
      {"wrap false", no_wrap, L::rw_user, U::wrap, CKR_WRAPPED_KEY_INVALID},
      {"unwrap", session_private, L::rw_user, U::unwrap, CKR_OK},
      {"not extractable", session_private, L::rw_user, U::wrapped, CKR_KEY_NOT_WRAPPABLE},
      // ...the new ones refuse with CKR_KEY_FUNCTION_NOT_PERMITTED.
      {"derive, default false", session_private, L::rw_user, U::derive, CKR_KEY_FUNCTION_NOT_PERMITTED},
      {"digest a key, attribute absent", data, L::rw_user, U::digest_key, CKR_KEY_FUNCTION_NOT_PERMITTED},
      {"derive", derives, L::rw_user, U::derive, CKR_OK},
      {"digest a key", derives, L::rw_user, U::digest_key, CKR_OK},
      // Wrapping with trusted keys only.
      {"extractable", extractable, L::rw_user, U::wrapped, CKR_OK, untrusted.get()},
      {"wrap with trusted, untrusted wrapping key", guarded, L::rw_user, U::wrapped, CKR_KEY_NOT_WRAPPABLE,
       untrusted.get()},
      {"wrap with trusted, no wrapping key", guarded, L::rw_user, U::wrapped, CKR_KEY_NOT_WRAPPABLE},
      {"wrap with trusted, trusted wrapping key", guarded, L::rw_user, U::wrapped, CKR_OK, trusted.get()},
  };
  // A new object per row keeps one row's outcome from depending on another's.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto object = r.make();
    EXPECT_EQ(authorise(r.level, *object, r.use, r.wrapping_key), r.rv);
  }
}

// A private token key is found from ro_user. From rw_public, its own handle and a handle that
// names nothing get the same answer, and that answer depends on the purpose.
TEST(Authorisation, LookupAnswersAnUnseenObjectAsAnUnknownHandle) {
  pkcs11_object_list list;
  auto key = list.add(secret_key(attribute_template().flag(CKA_TOKEN, true)));
  CK_RV rv = CKR_OK;
  EXPECT_EQ(authorised_object(list, key->handle(), L::ro_user, U::encrypt, rv).get(), key);
  EXPECT_EQ(rv, CKR_OK);
  // The list holds a single object, so the handle 1000 above it names nothing.
  for (CK_OBJECT_HANDLE handle : {key->handle(), key->handle() + 1000}) {
    EXPECT_EQ(authorised_object(list, handle, L::rw_public, U::encrypt, rv), nullptr);
    EXPECT_EQ(rv, CKR_OBJECT_HANDLE_INVALID);
    EXPECT_EQ(authorised_object(list, handle, L::rw_public, U::wrap, rv), nullptr);
    EXPECT_EQ(rv, CKR_WRAPPING_KEY_HANDLE_INVALID);
  }
  // Found and seen, but refused for the purpose.
  EXPECT_EQ(authorised_object(list, key->handle(), L::rw_user, U::derive, rv), nullptr);
  // rv carries the refusal even though the object exists and this level may see it: CKA_DERIVE
  // defaults to false on a secret key.
  EXPECT_EQ(rv, CKR_KEY_FUNCTION_NOT_PERMITTED);
}

}  // namespace
}  // namespace vt
