// Attacks on keys through the module, as a careless or hostile application
// would make them: each attempt answers its exact code, and no byte of a
// secret comes back from any of them. Then the token's storage: nothing is
// cut, replaced or lost in silence.
#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "objects_fixture.h"

namespace vt::test {
namespace {

// Each of the five values is sixteen copies of one byte, and no two share a byte, so holds() can
// look for each of them in returned bytes without mistaking one key for another.
const bytes GUARDED = bytes(16, 0x5C);  // sensitive, extractable, wraps only under trust
const bytes KEPT = bytes(16, 0x4B);     // sensitive, never leaves
const bytes TRUSTED_KEK = bytes(16, 0x7E);
const bytes BASE = bytes(16, 0x0B);      // the attacker's own derivation base
const bytes ATTACKER = bytes(16, 0xAA);  // the attacker's own key

// SetUp leaves the user logged in with four token keys on the card: "trusted kek", "locked kek",
// "guarded" and "kept". The attempts find them again by label through key(), because a restart
// gives them new handles.
class KeySafetyTest : public ObjectsTest {
 protected:
  // The SO must be logged in first, because PKCS#11 lets only the security officer set CKA_TRUSTED
  // to true.
  void SetUp() override {
    ObjectsTest::SetUp();
    // The security officer marks one public token key trusted.
    ASSERT_EQ(login(session, CKU_SO, SO_PIN), CKR_OK);
    // CKA_PRIVATE is false because an SO session reaches only public objects, and the user session
    // later still has to find this key by label.
    const CK_OBJECT_HANDLE trusted = create(aes(TRUSTED_KEK, "trusted kek").flag(CKA_PRIVATE, false));
    CK_BBOOL yes = CK_TRUE;
    CK_ATTRIBUTE mark{CKA_TRUSTED, &yes, 1};
    ASSERT_EQ(f->C_SetAttributeValue(session, trusted, &mark, 1), CKR_OK);
    // And a copy of it that wraps keys out but never unwraps, locked so.
    tmpl lock = tmpl().text(CKA_LABEL, "locked kek").flag(CKA_UNWRAP, false).flag(CKA_MODIFIABLE, false);
    CK_OBJECT_HANDLE locked = 0;
    // The copy is taken before the SO logs out, in the same session that marked the source
    // trusted. The lock template turns CKA_MODIFIABLE off, so later attempts to reopen UNWRAP on
    // it or its copies must fail.
    ASSERT_EQ(copy(trusted, lock, locked), CKR_OK);
    ASSERT_EQ(f->C_Logout(session), CKR_OK);

    // Every attempt in the tests runs in this user session, which is why the two keys below are
    // created only after the user logs in.
    user_login();
    // With CKA_WRAP_WITH_TRUSTED, PKCS#11 allows this key to be wrapped only under a key whose
    // CKA_TRUSTED is true, even though it is extractable.
    create(aes(GUARDED, "guarded").flag(CKA_EXTRACTABLE, true).flag(CKA_WRAP_WITH_TRUSTED, true));
    // With CKA_EXTRACTABLE false, C_WrapKey must refuse this key under any wrapping key.
    create(aes(KEPT, "kept").flag(CKA_EXTRACTABLE, false));
  }

  // A token AES key with the value, sensitive, usable for everything.
  static tmpl aes(const bytes& value, const std::string& label) {
    // Returns the builder by value so that callers can chain further flags onto it.
    return tmpl()
        .ulong(CKA_CLASS, CKO_SECRET_KEY)
        .ulong(CKA_KEY_TYPE, CKK_AES)
        .flag(CKA_TOKEN, true)
        .text(CKA_LABEL, label)
        .bytes(CKA_VALUE, value)
        .flag(CKA_SENSITIVE, true)
        .flag(CKA_WRAP, true)
        .flag(CKA_UNWRAP, true)
        .flag(CKA_ENCRYPT, true)
        .flag(CKA_DECRYPT, true)
        .flag(CKA_DERIVE, true);
  }

  // A session key of the attacker's with a value of their choosing.
  CK_OBJECT_HANDLE own_key(const bytes& value) {
    // The key is a session key that is neither sensitive nor hidden, so the caller knows its
    // value. Each call creates one more session object, and helpers call this on every use instead
    // of keeping a handle.
    tmpl t = aes(value, "own").flag(CKA_TOKEN, false).flag(CKA_SENSITIVE, false).flag(CKA_EXTRACTABLE, true);
    return create(t);
  }

  // Expects exactly one match. If there is none, it returns CK_INVALID_HANDLE, so the attempt
  // fails with the module's handle error instead of indexing an empty vector.
  CK_OBJECT_HANDLE key(const std::string& label) {
    const auto found = find(of_class(CKO_SECRET_KEY).text(CKA_LABEL, label));
    EXPECT_EQ(found.size(), 1U) << label;
    return found.empty() ? CK_INVALID_HANDLE : found[0];
  }

  // C_GetAttributeValue of one attribute; what comes back goes to `out`.
  CK_RV read(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, bytes& out) {
    // The 512-byte buffer is larger than any value read here. On success, only the first
    // ulValueLen bytes are appended; for a 16-byte AES value, out grows by 16. On any failure, out
    // is left unchanged.
    bytes value(512);
    CK_ATTRIBUTE a{type, value.data(), static_cast<CK_ULONG>(value.size())};
    const CK_RV rv = f->C_GetAttributeValue(session, object, &a, 1);
    if (rv == CKR_OK) out.insert(out.end(), value.begin(), value.begin() + static_cast<std::ptrdiff_t>(a.ulValueLen));
    return rv;
  }

  // Wraps `target` under `wrapping` and opens the blob with `wrapping_value`,
  // which the attacker knows; the plain bytes go to `out`.
  CK_RV wrap_and_open(CK_OBJECT_HANDLE wrapping, const bytes& wrapping_value, CK_OBJECT_HANDLE target, bytes& out) {
    // AES ECB takes no IV. n goes in as the capacity of 256 and comes back as the real length of
    // the blob.
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    bytes wrapped(256);
    CK_ULONG n = static_cast<CK_ULONG>(wrapped.size());
    const CK_RV rv = f->C_WrapKey(session, &ecb, wrapping, target, wrapped.data(), &n);
    // A refused wrap returns before anything is decrypted, so out stays empty and holds() has
    // nothing to find.
    if (rv != CKR_OK) return rv;
    wrapped.resize(n);
    bytes plain;
    // The blob is decrypted (false selects decryption, as the true in wrapped_under_attacker
    // selects encryption) under a fresh key that holds the wrapping key's value. If the wrap went
    // through, the plain bytes are the target's value.
    EXPECT_EQ(crypt_in_one(f, session, false, ecb, own_key(wrapping_value), wrapped, plain), CKR_OK);
    out.insert(out.end(), plain.begin(), plain.end());
    return rv;
  }

  // Wraps `target` under `key` and unwraps the blob with that key again into
  // a readable key, whose value goes to `out`.
  CK_RV rewrap_readable(CK_OBJECT_HANDLE key, CK_OBJECT_HANDLE target, bytes& out) {
    // A full round trip: wrap, then unwrap under the same key into a key that is neither sensitive
    // nor hidden. Only if both steps succeed does the target's value reach out.
    CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
    bytes wrapped(256);
    CK_ULONG n = static_cast<CK_ULONG>(wrapped.size());
    // The if-initialiser keeps this rv scoped, so a refused wrap returns its own code and the
    // unwrap below is never tried.
    if (CK_RV rv = f->C_WrapKey(session, &ecb, key, target, wrapped.data(), &n); rv != CKR_OK) return rv;
    tmpl readable = tmpl()
                        .ulong(CKA_CLASS, CKO_SECRET_KEY)
                        .ulong(CKA_KEY_TYPE, CKK_AES)
                        .flag(CKA_SENSITIVE, false)
                        .flag(CKA_EXTRACTABLE, true);
    CK_OBJECT_HANDLE opened = 0;
    // Returns the unwrap code. The result of read is ignored because anything it yields lands in
    // out, where the caller scans for secrets.
    const CK_RV rv = f->C_UnwrapKey(session, &ecb, key, wrapped.data(), n, readable.data(), readable.size(), &opened);
    if (rv == CKR_OK) (void)read(opened, CKA_VALUE, out);
    return rv;
  }

  // A key derived from the attacker's base with SHA-256 under `extra`; its
  // value is the first 16 bytes of the digest, known to the attacker.
  CK_RV derive(tmpl extra, CK_OBJECT_HANDLE& derived) {
    // The template always asks for an AES wrapping key, and extra adds the one entry under test.
    // The base comes from own_key(BASE), so its value is known.
    tmpl t = tmpl().ulong(CKA_KEY_TYPE, CKK_AES).flag(CKA_WRAP, true).append(extra);
    CK_MECHANISM sha256{CKM_SHA256_KEY_DERIVATION, nullptr, 0};
    return f->C_DeriveKey(session, &sha256, own_key(BASE), t.data(), t.size(), &derived);
  }
  // Computes what a SHA-256 key derivation from BASE should yield for a 16-byte AES key: the first
  // 16 bytes of the 32-byte digest of BASE.
  bytes derived_value() {
    CK_MECHANISM sha256{CKM_SHA256, nullptr, 0};
    EXPECT_EQ(f->C_DigestInit(session, &sha256), CKR_OK);
    bytes d(32);
    CK_ULONG n = 32;
    // The const_cast is needed only because C_Digest takes a non-const pointer. The 16 is BASE's
    // length.
    EXPECT_EQ(f->C_Digest(session, const_cast<CK_BYTE*>(BASE.data()), 16, d.data(), &n), CKR_OK);
    d.resize(16);
    return d;
  }

  // Unwrapping with CKM_AES_CBC_PAD under the attacker's key, zero IV.
  CK_RV unwrap(const bytes& blob, tmpl t, CK_OBJECT_HANDLE& out) {
    // Pairs with wrapped_under_attacker(): both use the same zero IV and a key with the ATTACKER
    // value, so CBC_PAD unwrapping strips exactly the padding added there.
    CK_MECHANISM cbc_pad{CKM_AES_CBC_PAD, zero_iv.data(), static_cast<CK_ULONG>(zero_iv.size())};
    return f->C_UnwrapKey(session, &cbc_pad, own_key(ATTACKER), const_cast<CK_BYTE*>(blob.data()),
                          static_cast<CK_ULONG>(blob.size()), t.data(), t.size(), &out);
  }
  // The same into a secret key of the type, with the entries of `extra`.
  CK_RV unwrap_secret(const bytes& blob, CK_KEY_TYPE type, tmpl extra = tmpl()) {
    CK_OBJECT_HANDLE k = 0;
    // The new handle is thrown away, because only the return code decides each of these attempts.
    return unwrap(blob, tmpl().ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, type).append(extra), k);
  }
  // What that unwrapping opens to `plain`: padded here, then encrypted.
  bytes wrapped_under_attacker(bytes plain) {
    // Block padding always adds between 1 and 16 bytes. Seventeen bytes get 15 and become 32;
    // sixteen bytes get a full block and become 32; an empty input becomes a single block of
    // sixteen 0x10 bytes.
    const std::size_t pad = 16 - plain.size() % 16;
    plain.insert(plain.end(), pad, static_cast<std::uint8_t>(pad));
    // Plain CBC is used because the padding has already been added by hand above.
    CK_MECHANISM cbc{CKM_AES_CBC, zero_iv.data(), static_cast<CK_ULONG>(zero_iv.size())};
    bytes blob;
    EXPECT_EQ(crypt_in_one(f, session, true, cbc, own_key(ATTACKER), plain, blob), CKR_OK);
    return blob;
  }
  // Declared after the members that use it. Inside a class body, member functions still see it.
  bytes zero_iv = bytes(16, 0);

  CK_RV generate(CK_MECHANISM_TYPE mechanism, tmpl t) {
    CK_MECHANISM mech{mechanism, nullptr, 0};
    CK_OBJECT_HANDLE h = 0;
    return f->C_GenerateKey(session, &mech, t.data(), t.size(), &h);
  }

  // ulValueLen 1 is the size of CK_BBOOL.
  CK_RV set(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type, bool value) {
    CK_BBOOL b = value ? CK_TRUE : CK_FALSE;
    CK_ATTRIBUTE a{type, &b, 1};
    return f->C_SetAttributeValue(session, object, &a, 1);
  }

  static tmpl public_key(CK_KEY_TYPE type) {
    return tmpl().ulong(CKA_CLASS, CKO_PUBLIC_KEY).ulong(CKA_KEY_TYPE, type).flag(CKA_TOKEN, true);
  }

  CK_RV copy(CK_OBJECT_HANDLE source, tmpl t, CK_OBJECT_HANDLE& out) {
    return f->C_CopyObject(session, source, t.data(), t.size(), &out);
  }
};

// Finds the secret as a run anywhere in the returned bytes, so it also catches a key value buried
// inside a longer decrypted blob.
bool holds(const bytes& haystack, const bytes& secret) {
  return std::search(haystack.begin(), haystack.end(), secret.begin(), secret.end()) != haystack.end();
}

// Each attempt gets a fresh out, must return exactly its expected code, and is then scanned for
// every secret. Attempts run in order against one shared fixture, so restarts, logouts and keys
// created by earlier entries carry over to later ones.
TEST_F(KeySafetyTest, EveryAttemptOnAKeyIsRefusedAndGivesNoSecretAway) {
  struct attempt {
    std::string what;
    std::function<CK_RV(bytes&)> run;
    CK_RV expected;
  };
  // Several lambdas go on after a failed step, or ignore a result. If the module wrongly allowed
  // one step, any bytes that leaked would still reach out.
  std::vector<attempt> attempts{
      // Guards read back from the card.
      {"read a sensitive token key's value after a new process",
       [this](bytes& out) {
         // After a restart, older handles no longer count, so key() searches again after the new
         // login.
         restart();
         user_login();
         return read(key("guarded"), CKA_VALUE, out);
       },
       CKR_ATTRIBUTE_SENSITIVE},
      {"read it after a logout and a login",
       [this](bytes& out) {
         // Logout and login happen in the same session, which checks that the sensitive flag is
         // not tied to one login.
         EXPECT_EQ(f->C_Logout(session), CKR_OK);
         user_login();
         return read(key("guarded"), CKA_VALUE, out);
       },
       CKR_ATTRIBUTE_SENSITIVE},
      {"wrap a wrap-with-trusted key after a new process under an untrusted key",
       [this](bytes& out) {
         restart();
         user_login();
         // This checks that CKA_WRAP_WITH_TRUSTED is read back from the card along with the key,
         // not kept only in memory.
         return wrap_and_open(own_key(ATTACKER), ATTACKER, key("guarded"), out);
       },
       CKR_KEY_NOT_WRAPPABLE},

      // Derivation.
      {"derive a trusted key and wrap a wrap-with-trusted key under it",
       [this](bytes& out) {
         CK_OBJECT_HANDLE derived = 0;
         // A derivation asking for CKA_TRUSTED must be refused. If it went through, the wrap below
         // would open the guarded key with the derived value known from derived_value().
         const CK_RV rv = derive(tmpl().flag(CKA_TRUSTED, true), derived);
         if (rv == CKR_OK) (void)wrap_and_open(derived, derived_value(), key("guarded"), out);
         return rv;
       },
       CKR_TEMPLATE_INCONSISTENT},

      // Copies.
      {"copy the trusted key with a value of one's own and wrap under the copy",
       [this](bytes& out) {
         CK_OBJECT_HANDLE c = 0;
         // Giving a copy of the trusted key a new CKA_VALUE must fail as read-only. Otherwise a
         // trusted key with a known value could wrap the guarded key.
         const CK_RV rv = copy(key("trusted kek"), tmpl().bytes(CKA_VALUE, ATTACKER), c);
         if (rv == CKR_OK) (void)wrap_and_open(c, ATTACKER, key("guarded"), out);
         return rv;
       },
       CKR_ATTRIBUTE_READ_ONLY},
      {"copy a wrap-with-trusted key without the guard and wrap the copy under one's own key",
       [this](bytes& out) {
         CK_OBJECT_HANDLE c = 0;
         // Clearing CKA_WRAP_WITH_TRUSTED while copying must fail. Otherwise the copy could be
         // wrapped under any key.
         const CK_RV rv = copy(key("guarded"), tmpl().flag(CKA_WRAP_WITH_TRUSTED, false), c);
         if (rv == CKR_OK) (void)wrap_and_open(own_key(ATTACKER), ATTACKER, c, out);
         return rv;
       },
       CKR_TEMPLATE_INCONSISTENT},
      {"copy the locked trusted key into one that unwraps, and rewrap a guarded key readable",
       [this](bytes& out) {
         CK_OBJECT_HANDLE c = 0;
         // The source has CKA_MODIFIABLE false and CKA_UNWRAP false, so a copy may not turn
         // CKA_UNWRAP back on.
         const CK_RV rv = copy(key("locked kek"), tmpl().flag(CKA_UNWRAP, true), c);
         if (rv == CKR_OK) (void)rewrap_readable(c, key("guarded"), out);
         return rv;
       },
       CKR_ATTRIBUTE_READ_ONLY},
      {"copy the locked trusted key into a changeable one, and make it unwrap",
       [this](bytes& out) {
         CK_OBJECT_HANDLE c = 0;
         // CKA_MODIFIABLE cannot go from false back to true in a copy. The set and the rewrap run
         // only if both earlier steps succeed.
         const CK_RV rv = copy(key("locked kek"), tmpl().flag(CKA_MODIFIABLE, true), c);
         if (rv == CKR_OK && set(c, CKA_UNWRAP, true) == CKR_OK) (void)rewrap_readable(c, key("guarded"), out);
         return rv;
       },
       CKR_ATTRIBUTE_READ_ONLY},
      {"copy the locked trusted key into a session key that wraps it",
       [this](bytes& out) {
         CK_OBJECT_HANDLE c = 0;
         // Moving the copy to a private session object is allowed. The nested expectation fixes
         // CKR_WRAPPED_KEY_INVALID as what rewrap_readable answers with this copy, so the guarded
         // key never comes back readable.
         const CK_RV rv = copy(key("locked kek"), tmpl().flag(CKA_TOKEN, false).flag(CKA_PRIVATE, true), c);
         if (rv == CKR_OK) {
           EXPECT_EQ(rewrap_readable(c, key("guarded"), out), CKR_WRAPPED_KEY_INVALID) << "it still never unwraps";
         }
         return rv;
       },
       CKR_OK},
      {"copy a sensitive key into a readable one",
       [this](bytes& out) {
         CK_OBJECT_HANDLE c = 0;
         // CKA_SENSITIVE may not go from true to false in a copy.
         const CK_RV rv = copy(key("guarded"), tmpl().flag(CKA_SENSITIVE, false), c);
         if (rv == CKR_OK) (void)read(c, CKA_VALUE, out);
         return rv;
       },
       CKR_TEMPLATE_INCONSISTENT},
      {"copy a key that never leaves into an extractable one",
       [this](bytes& out) {
         CK_OBJECT_HANDLE c = 0;
         // CKA_EXTRACTABLE may not go from false to true in a copy.
         const CK_RV rv = copy(key("kept"), tmpl().flag(CKA_EXTRACTABLE, true), c);
         if (rv == CKR_OK) (void)wrap_and_open(own_key(ATTACKER), ATTACKER, c, out);
         return rv;
       },
       CKR_TEMPLATE_INCONSISTENT},

      // Flags that only ever go the safe way.
      {"read a sensitive key's value", [this](bytes& out) { return read(key("guarded"), CKA_VALUE, out); },
       CKR_ATTRIBUTE_SENSITIVE},
      {"make a sensitive key readable",
       [this](bytes& out) {
         // The read runs even after the set is refused, so a change that took effect anyway would
         // show up as the value in out.
         const CK_RV rv = set(key("guarded"), CKA_SENSITIVE, false);
         (void)read(key("guarded"), CKA_VALUE, out);
         return rv;
       },
       CKR_ATTRIBUTE_READ_ONLY},
      {"make a key that never leaves extractable",
       [this](bytes& out) {
         // The wrap runs whatever the set answered, so an extractable flag that was turned on
         // anyway would let the value out.
         const CK_RV rv = set(key("kept"), CKA_EXTRACTABLE, true);
         (void)wrap_and_open(own_key(ATTACKER), ATTACKER, key("kept"), out);
         return rv;
       },
       CKR_ATTRIBUTE_READ_ONLY},
      {"drop wrap-with-trusted", [this](bytes&) { return set(key("guarded"), CKA_WRAP_WITH_TRUSTED, false); },
       CKR_ATTRIBUTE_READ_ONLY},
      {"mark one's own key trusted and wrap under it",
       [this](bytes& out) {
         // A user session may not set CKA_TRUSTED. The wrap then checks that the refused flag did
         // not take effect.
         const CK_OBJECT_HANDLE own = own_key(ATTACKER);
         const CK_RV rv = set(own, CKA_TRUSTED, true);
         (void)wrap_and_open(own, ATTACKER, key("guarded"), out);
         return rv;
       },
       CKR_ATTRIBUTE_READ_ONLY},
      {"wrap a key that never leaves",
       [this](bytes& out) { return wrap_and_open(own_key(ATTACKER), ATTACKER, key("kept"), out); },
       CKR_KEY_NOT_WRAPPABLE},
      {"wrap a wrap-with-trusted key under an untrusted key",
       [this](bytes& out) { return wrap_and_open(own_key(ATTACKER), ATTACKER, key("guarded"), out); },
       CKR_KEY_NOT_WRAPPABLE},
      {"generate a trusted key",
       [this](bytes&) { return generate(CKM_AES_KEY_GEN, tmpl().ulong(CKA_VALUE_LEN, 16).flag(CKA_TRUSTED, true)); },
       CKR_TEMPLATE_INCONSISTENT},
      {"unwrap a trusted key",
       [this](bytes&) {
         // The blob opens to 16 bytes, a valid AES length, so CKA_TRUSTED is the only thing left
         // to refuse.
         return unwrap_secret(wrapped_under_attacker(ATTACKER), CKK_AES, tmpl().flag(CKA_TRUSTED, true));
       },
       CKR_TEMPLATE_INCONSISTENT},

      // Values of impossible sizes are refused where they would be born.
      {"unwrap no bytes into an AES key", [this](bytes&) { return unwrap_secret({}, CKK_AES); },
       CKR_WRAPPED_KEY_LEN_RANGE},
      {"unwrap bytes that decrypt to nothing",
       [this](bytes&) { return unwrap_secret(wrapped_under_attacker({}), CKK_GENERIC_SECRET); },
       CKR_WRAPPED_KEY_INVALID},
      {"unwrap 17 bytes into an AES key",
       [this](bytes&) { return unwrap_secret(wrapped_under_attacker(bytes(17, 1)), CKK_AES); },
       CKR_TEMPLATE_INCONSISTENT},
      {"unwrap a blob that is no whole number of blocks",
       [this](bytes&) { return unwrap_secret(bytes(15, 1), CKK_AES); },
       CKR_WRAPPED_KEY_LEN_RANGE},
      {"generate an AES key of 17 bytes",
       [this](bytes&) { return generate(CKM_AES_KEY_GEN, tmpl().ulong(CKA_VALUE_LEN, 17)); },
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"generate a DES key of 16 bytes",
       [this](bytes&) { return generate(CKM_DES_KEY_GEN, tmpl().ulong(CKA_VALUE_LEN, 16)); },
       CKR_ATTRIBUTE_VALUE_INVALID},
      {"generate an RSA pair with the exponent 3",
       [this](bytes&) {
         // A 1024-bit modulus with the public exponent 3 must be refused. The pair is requested as
         // token objects.
         tmpl pub = tmpl().flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, 1024).bytes(CKA_PUBLIC_EXPONENT, {3});
         tmpl priv = tmpl().flag(CKA_TOKEN, true);
         CK_MECHANISM gen{CKM_RSA_PKCS_KEY_PAIR_GEN, nullptr, 0};
         CK_OBJECT_HANDLE p = 0, q = 0;
         return f->C_GenerateKeyPair(session, &gen, pub.data(), pub.size(), priv.data(), priv.size(), &p, &q);
       },
       CKR_TEMPLATE_INCONSISTENT},

      // A card key pair's private parts never leave the card.
      {"read the private exponent of a card key made readable and extractable",
       [this](bytes& out) {
         // The request asks for a readable, extractable card key. The two expectations below check
         // that the module forced CKA_SENSITIVE to true and CKA_EXTRACTABLE to false regardless.
         const CK_OBJECT_HANDLE k =
             create(rsa_private_key({0x77}).flag(CKA_SENSITIVE, false).flag(CKA_EXTRACTABLE, true));
         EXPECT_EQ(attribute(k, CKA_SENSITIVE), bytes{CK_TRUE});
         EXPECT_EQ(attribute(k, CKA_EXTRACTABLE), bytes{CK_FALSE});
         // Reading the private exponent is expected to answer CKR_ATTRIBUTE_TYPE_INVALID, not
         // CKR_ATTRIBUTE_SENSITIVE.
         return read(k, CKA_PRIVATE_EXPONENT, out);
       },
       CKR_ATTRIBUTE_TYPE_INVALID},
      {"wrap that card key",
       [this](bytes& out) {
         // This relies on the entry above having created the key with ID 0x77. If it is missing,
         // handle 0 is passed and the expectation on the count fails.
         const auto keys = find(of_class(CKO_PRIVATE_KEY).bytes(CKA_ID, {0x77}));
         EXPECT_EQ(keys.size(), 1U);
         return wrap_and_open(own_key(ATTACKER), ATTACKER, keys.empty() ? 0 : keys[0], out);
       },
       CKR_KEY_NOT_WRAPPABLE},
  };
  // Derivation follows the rules of generation: none of these is made.
  const std::pair<const char*, std::function<tmpl()>> refused_derivations[] = {
      {"a private key", [] { return tmpl().ulong(CKA_CLASS, CKO_PRIVATE_KEY); }},
      {"a data object", [] { return tmpl().ulong(CKA_CLASS, CKO_DATA); }},
      {"a certificate", [] { return tmpl().ulong(CKA_CLASS, CKO_CERTIFICATE); }},
      {"a key that claims to be local", [] { return tmpl().flag(CKA_LOCAL, true); }},
      {"a key that claims always sensitive",
       [] { return tmpl().flag(CKA_SENSITIVE, true).flag(CKA_ALWAYS_SENSITIVE, true); }},
      {"a key that claims never extractable", [] { return tmpl().flag(CKA_NEVER_EXTRACTABLE, true); }},
      {"a key with a value of one's own", [] { return tmpl().bytes(CKA_VALUE, ATTACKER); }},
      {"an AES key of 17 bytes", [] { return tmpl().ulong(CKA_VALUE_LEN, 17); }},
  };
  // The init-capture copies the std::function into the lambda, because a C++17 lambda cannot
  // capture a structured binding directly.
  for (const auto& [what, extra] : refused_derivations) {
    attempts.push_back({std::string("derive ") + what,
                        [this, extra = extra](bytes&) {
                          CK_OBJECT_HANDLE d = 0;
                          return derive(extra(), d);
                        },
                        CKR_TEMPLATE_INCONSISTENT});
  }
  // For each key type, the listed CKA_VALUE lengths are ones that creation must refuse with
  // CKR_ATTRIBUTE_VALUE_INVALID.
  for (const std::pair<CK_KEY_TYPE, std::vector<std::size_t>>& type :
       {std::pair{CKK_AES, std::vector<std::size_t>{0, 1, 5, 17, 33, 64}},
        std::pair{CKK_DES, std::vector<std::size_t>{7, 16}}, std::pair{CKK_DES3, std::vector<std::size_t>{8, 32}}}) {
    for (const std::size_t length : type.second) {
      // The key type appears in the trace as its numeric CK_KEY_TYPE value.
      attempts.push_back({"create a key of type " + std::to_string(type.first) + " with " + std::to_string(length) +
                              " bytes",
                          [this, type = type.first, length](bytes&) {
                            tmpl k = tmpl()
                                         .ulong(CKA_CLASS, CKO_SECRET_KEY)
                                         .ulong(CKA_KEY_TYPE, type)
                                         .bytes(CKA_VALUE, bytes(length, 0x42));
                            CK_OBJECT_HANDLE h = 0;
                            // C_CreateObject is called directly so that the attempt returns the
                            // module's own code.
                            return f->C_CreateObject(session, k.data(), k.size(), &h);
                          },
                          CKR_ATTRIBUTE_VALUE_INVALID});
    }
  }

  for (const attempt& a : attempts) {
    SCOPED_TRACE(a.what);
    bytes out;
    EXPECT_EQ(a.run(out), a.expected);
    // RSA_D and RSA_P are also on the list, which covers the card key pair created by the RSA
    // entries above.
    for (const bytes& secret : {GUARDED, KEPT, TRUSTED_KEK, RSA_D, RSA_P})
      EXPECT_FALSE(holds(out, secret)) << "a secret came back";
  }
}

// A token public key stored by itself comes back alone. A private key that
// is its other half joins it; another public key of the same ID goes beside
// it; it can be destroyed by itself, but not once it is half of a pair.
TEST_F(KeySafetyTest, APublicKeyStoredAloneComesBackAloneAndMeetsOnlyItsOtherHalf) {
  // other_n differs from RSA_N only in bit 1 of the last byte. That makes the two RSA public keys
  // distinguishable by CKA_MODULUS.
  bytes other_n = RSA_N;
  other_n.back() ^= 0x02;  // odd still: the card takes it
  // A second EC point on the same curve, so the other EC public key differs from the own one in
  // CKA_EC_POINT.
  const bytes p256_g = hex(
      "046b17d1f2e12c4247f8bce6e563a440f277037d812deb33a0f4a13945d898c2964fe342e2fe1a7f9b8ee7eb4a7c0f9e162bce33576b315ec"
      "ecbb6406837bf51f5");
  // own and other are two public keys that will share one ID. private_half builds the private key
  // that matches own, and value names the attribute that tells the two public keys apart.
  const struct {
    const char* what;
    tmpl own, other;
    std::function<tmpl(const bytes& id)> private_half;
    CK_ATTRIBUTE_TYPE value;
  } kinds[] = {
      {"RSA", public_key(CKK_RSA).bytes(CKA_MODULUS, RSA_N).bytes(CKA_PUBLIC_EXPONENT, RSA_E),
       public_key(CKK_RSA).bytes(CKA_MODULUS, other_n).bytes(CKA_PUBLIC_EXPONENT, RSA_E), rsa_private_key,
       CKA_MODULUS},
      {"EC", public_key(CKK_EC).bytes(CKA_EC_PARAMS, P256_PARAMS).bytes(CKA_EC_POINT, EC_POINT),
       public_key(CKK_EC).bytes(CKA_EC_PARAMS, P256_PARAMS).bytes(CKA_EC_POINT, p256_g),
       [](const bytes& id) {
         return tmpl()
             .ulong(CKA_CLASS, CKO_PRIVATE_KEY)
             .ulong(CKA_KEY_TYPE, CKK_EC)
             .flag(CKA_TOKEN, true)
             .bytes(CKA_ID, id)
             .bytes(CKA_EC_PARAMS, P256_PARAMS)
             .bytes(CKA_VALUE, EC_D);  // no point: the module works it out
       },
       CKA_EC_POINT},
  };
  // ++n gives 0x71 to the RSA run and 0x72 to the EC run. Each run therefore has its own ID and
  // does not see the previous run's objects.
  CK_BYTE n = 0x70;
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    const bytes id{++n};
    const auto with_id = [&](CK_OBJECT_CLASS cls) { return find(of_class(cls).bytes(CKA_ID, id)); };
    const auto again = [&] {
      restart();
      user_login();
    };
    // tmpl(kind.own) copies the template, so adding the ID does not touch the const table entry.
    create(tmpl(kind.own).bytes(CKA_ID, id));
    // The value is recorded now because handles change on each restart. After that, the own key
    // can be recognised only by its value.
    const bytes own_value = attribute(with_id(CKO_PUBLIC_KEY).at(0), kind.value);
    again();
    // A search on the ID alone, with no class, finds exactly one object: no private key or second
    // object was made beside it.
    ASSERT_EQ(find(tmpl().bytes(CKA_ID, id)).size(), 1U) << "nothing beside it";
    EXPECT_EQ(attribute(with_id(CKO_PUBLIC_KEY).at(0), kind.value), own_value);

    // Another public key of the ID goes beside it, then its private key joins it.
    create(tmpl(kind.other).bytes(CKA_ID, id));
    create(kind.private_half(id));
    again();
    const auto publics = with_id(CKO_PUBLIC_KEY);
    const auto privates = with_id(CKO_PRIVATE_KEY);
    ASSERT_EQ(publics.size(), 2U);
    ASSERT_EQ(privates.size(), 1U);
    const bytes place = attribute(privates[0], CKA_CONTAINER_NAME);
    // The order that find returns the two public keys in is not relied on. The own key is picked
    // by comparing its value.
    const bool first_is_own = attribute(publics[0], kind.value) == own_value;
    const CK_OBJECT_HANDLE own = first_is_own ? publics[0] : publics[1];
    const CK_OBJECT_HANDLE other = first_is_own ? publics[1] : publics[0];
    EXPECT_EQ(attribute(own, kind.value), own_value);
    // The private key's container name is the pair's place on the card. Only the own public key
    // may share it.
    EXPECT_EQ(attribute(own, CKA_CONTAINER_NAME), place) << "the private key joined its own half";
    EXPECT_NE(attribute(other, CKA_CONTAINER_NAME), place);

    // The other, alone, can be destroyed; the half of the pair cannot.
    EXPECT_EQ(f->C_DestroyObject(session, own), CKR_ACTION_PROHIBITED);
    EXPECT_EQ(f->C_DestroyObject(session, other), CKR_OK);
    again();
    EXPECT_EQ(with_id(CKO_PUBLIC_KEY).size(), 1U);
    EXPECT_EQ(with_id(CKO_PRIVATE_KEY).size(), 1U);
  }
}

// A derived key follows its base key as PKCS#11 has it, is never local, and
// a token one is kept on the card like any token key.
TEST_F(KeySafetyTest, DerivedKeysFollowTheirBaseAndTokenOnesAreKept) {
  // The expected flags follow the PKCS#11 rule: the derived CKA_ALWAYS_SENSITIVE is true only if
  // the base was always sensitive and the derived key is sensitive, and CKA_NEVER_EXTRACTABLE is
  // true only if the base never left and the derived key is not extractable. In the second row,
  // that gives false and true.
  const struct {
    const char* what;
    bool base_sensitive, base_extractable, sensitive, extractable;
    bool always_sensitive, never_extractable;
  } rows[] = {
      {"from a sensitive key that never left, sensitive", true, false, true, false, true, true},
      {"from a sensitive key that never left, readable", true, false, false, false, false, true},
      {"from a key that left, sensitive", false, true, true, false, false, false},
      {"extractable", true, false, true, true, true, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // The base is generated without CKA_TOKEN, so it is a session key. Its always/never flags
    // start from the sensitive and extractable values requested here.
    CK_MECHANISM gen{CKM_AES_KEY_GEN, nullptr, 0};
    tmpl b = tmpl()
                 .ulong(CKA_VALUE_LEN, 16)
                 .flag(CKA_DERIVE, true)
                 .flag(CKA_SENSITIVE, r.base_sensitive)
                 .flag(CKA_EXTRACTABLE, r.base_extractable);
    CK_OBJECT_HANDLE base = 0;
    ASSERT_EQ(f->C_GenerateKey(session, &gen, b.data(), b.size(), &base), CKR_OK);
    // The derived key is a token key labelled with the row text, which lets the search after the
    // restart find each row's key.
    tmpl d = tmpl()
                 .ulong(CKA_KEY_TYPE, CKK_AES)
                 .flag(CKA_TOKEN, true)
                 .text(CKA_LABEL, r.what)
                 .flag(CKA_SENSITIVE, r.sensitive)
                 .flag(CKA_EXTRACTABLE, r.extractable);
    CK_MECHANISM sha256{CKM_SHA256_KEY_DERIVATION, nullptr, 0};
    CK_OBJECT_HANDLE derived = 0;
    ASSERT_EQ(f->C_DeriveKey(session, &sha256, base, d.data(), d.size(), &derived), CKR_OK);
    EXPECT_EQ(attribute(derived, CKA_CLASS), attribute(base, CKA_CLASS));
    EXPECT_EQ(attribute(derived, CKA_LOCAL), bytes{CK_FALSE});
    EXPECT_EQ(attribute(derived, CKA_ALWAYS_SENSITIVE), bytes{r.always_sensitive});
    EXPECT_EQ(attribute(derived, CKA_NEVER_EXTRACTABLE), bytes{r.never_extractable});
  }
  // After the restart only token objects remain, so one key per label shows that each derived
  // token key was written to the card.
  restart();
  user_login();
  for (const auto& r : rows) EXPECT_EQ(find(of_class(CKO_SECRET_KEY).text(CKA_LABEL, r.what)).size(), 1U) << r.what;
}

// What does not fit the card's records is refused, never cut; a second
// certificate of an ID stays beside the first; a public key of a pair on the
// card goes with its private key only.
TEST_F(KeySafetyTest, NothingIsCutReplacedOrLostInSilence) {
  // One string of 64 characters serves as the oversize field in several templates, and the search
  // at the end checks that no object carries it.
  const std::string too_long(64, 'x');
  tmpl refused[] = {
      data_object(too_long, "v"),
      certificate({0x61}).text(CKA_LABEL, too_long),
      certificate(bytes(65, 0x62)),
      rsa_private_key({0x63}).text(CKA_LABEL, too_long),
      aes(GUARDED, too_long),
      tmpl()
          .ulong(CKA_CLASS, CKO_CERTIFICATE)
          .ulong(CKA_CERTIFICATE_TYPE, CKC_X_509)
          .flag(CKA_TOKEN, true)
          .bytes(CKA_SUBJECT, CERT_SUBJECT)
          .bytes(CKA_VALUE, CERT_DER)
          .bytes(CKA_ID, {0x64})
          .text(CKA_CONTAINER_NAME, std::string(40, 'n')),
  };
  for (tmpl& t : refused) {
    CK_OBJECT_HANDLE h = 0;
    // Each template must be refused whole with CKR_ATTRIBUTE_VALUE_INVALID. A template that was
    // shortened and stored would be found by the label search after the restart.
    EXPECT_EQ(f->C_CreateObject(session, t.data(), t.size(), &h), CKR_ATTRIBUTE_VALUE_INVALID);
  }
  // Keys the card cannot hold are refused rather than kept until the next load.
  bytes n3072(384, 0xC5);
  tmpl not_on_card[] = {
      public_key(CKK_RSA).bytes(CKA_MODULUS, n3072).bytes(CKA_PUBLIC_EXPONENT, RSA_E),
      public_key(CKK_EC).bytes(CKA_EC_PARAMS, {0x06, 0x05, 0x2B, 0x81, 0x04, 0x00, 0x22}).bytes(CKA_EC_POINT, EC_POINT),
      rsa_private_key({0x66}).bytes(CKA_MODULUS, n3072),
      tmpl(rsa_private_key({0x67})).ulong(CKA_KEY_TYPE, CKK_DSA),
  };
  for (tmpl& t : not_on_card) {
    CK_OBJECT_HANDLE h = 0;
    EXPECT_EQ(f->C_CreateObject(session, t.data(), t.size(), &h), CKR_ATTRIBUTE_VALUE_INVALID);
  }
  // The private key carries the modulus and private exponent but no public exponent, which the
  // module reports as CKR_TEMPLATE_INCOMPLETE.
  tmpl without_exponent = tmpl()
                              .ulong(CKA_CLASS, CKO_PRIVATE_KEY)
                              .ulong(CKA_KEY_TYPE, CKK_RSA)
                              .flag(CKA_TOKEN, true)
                              .bytes(CKA_ID, {0x68})
                              .bytes(CKA_MODULUS, RSA_N)
                              .bytes(CKA_PRIVATE_EXPONENT, RSA_D);
  CK_OBJECT_HANDLE h = 0;
  EXPECT_EQ(f->C_CreateObject(session, without_exponent.data(), without_exponent.size(), &h),
            CKR_TEMPLATE_INCOMPLETE);

  // The key handle is never used, which is why it is cast to void at the end. The key only puts a
  // pair with ID 0x65 on the card, next to two certificates with that ID.
  const CK_OBJECT_HANDLE key = create(rsa_private_key({0x65}));
  create(certificate({0x65}));
  tmpl second = certificate({0x65});
  // The second certificate has the same ID but a different DER value, so the card must keep both.
  second.bytes(CKA_VALUE, CERT_NO_CN_DER);
  create(second);
  const auto publics = find(of_class(CKO_PUBLIC_KEY).bytes(CKA_ID, {0x65}));
  EXPECT_TRUE(publics.empty());  // the pair's public half shows from the next load
  restart();
  user_login();
  const auto certs = find(of_class(CKO_CERTIFICATE).bytes(CKA_ID, {0x65}));
  ASSERT_EQ(certs.size(), 2U);
  // The certificates come back in the order they were created, each with its own value.
  EXPECT_EQ(attribute(certs[0], CKA_VALUE), CERT_DER);
  EXPECT_EQ(attribute(certs[1], CKA_VALUE), CERT_NO_CN_DER);
  EXPECT_TRUE(find(tmpl().text(CKA_LABEL, too_long)).empty());

  const auto pub = find(of_class(CKO_PUBLIC_KEY).bytes(CKA_ID, {0x65}));
  ASSERT_EQ(pub.size(), 1U);
  // The pair's public key may not be destroyed on its own, and the restart shows it is still
  // there.
  EXPECT_EQ(f->C_DestroyObject(session, pub[0]), CKR_ACTION_PROHIBITED);
  restart();
  user_login();
  EXPECT_EQ(find(of_class(CKO_PUBLIC_KEY).bytes(CKA_ID, {0x65})).size(), 1U);
  const auto priv = find(of_class(CKO_PRIVATE_KEY).bytes(CKA_ID, {0x65}));
  ASSERT_EQ(priv.size(), 1U);
  // Destroying the private key removes its public half too. The search confirms this both at once
  // and after a restart.
  ASSERT_EQ(f->C_DestroyObject(session, priv[0]), CKR_OK);
  EXPECT_TRUE(find(of_class(CKO_PUBLIC_KEY).bytes(CKA_ID, {0x65})).empty());
  restart();
  user_login();
  EXPECT_TRUE(find(of_class(CKO_PUBLIC_KEY).bytes(CKA_ID, {0x65})).empty());
  EXPECT_TRUE(find(of_class(CKO_PRIVATE_KEY).bytes(CKA_ID, {0x65})).empty());
  (void)key;
}

}  // namespace
}  // namespace vt::test
