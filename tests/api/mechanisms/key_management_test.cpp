// C_GenerateKey, C_WrapKey, C_UnwrapKey and C_DeriveKey through the module.
#include "tests/api/mechanisms/mechanism_fixture.h"

#include <array>

namespace vt::test {
namespace {

// Not const because CK_ATTRIBUTE holds a non-const pointer to its value; the file's templates
// point at these two.
CK_BBOOL yes = CK_TRUE;
CK_BBOOL no = CK_FALSE;

TEST_F(KeyValueTest, GeneratedKeysTakeTheirLengthFromTheTemplateOrTheMechanism) {
  open_session();
  // No length is given, so DES3 and DES keys take theirs from the mechanism: 24 and 8 bytes.
  EXPECT_EQ(value_of(session_key(CKM_DES3_KEY_GEN)).size(), 24u);
  EXPECT_EQ(value_of(session_key(CKM_DES_KEY_GEN)).size(), 8u);
  const bytes a = value_of(session_key(CKM_AES_KEY_GEN, 32));
  const bytes b = value_of(session_key(CKM_AES_KEY_GEN, 32));
  EXPECT_EQ(a.size(), 32u);
  // Two keys made from the same template differ, so the template does not fix the value.
  EXPECT_NE(a, b);
}

TEST_F(MechanismTest, GenerateKeyRefusals) {
  open_session();
  CK_KEY_TYPE des = CKK_DES;
  CK_ULONG sixteen = 16;
  struct row {
    const char* name;
    CK_MECHANISM_TYPE mechanism;
    std::vector<CK_ATTRIBUTE> tmpl;
    CK_RV rv;
  };
  // A missing length gets a different status per mechanism: CKR_ATTRIBUTE_TYPE_INVALID for AES,
  // CKR_TEMPLATE_INCOMPLETE for a generic secret. A CKA_VALUE is refused in a generation template.
  // Any mechanism that is not a key generator, or that the token lacks, gives
  // CKR_MECHANISM_INVALID.
  const std::vector<row> rows{
      {"aes without length", CKM_AES_KEY_GEN, {{CKA_PRIVATE, &no, 1}}, CKR_ATTRIBUTE_TYPE_INVALID},
      {"key type of another mechanism", CKM_AES_KEY_GEN,
       {{CKA_PRIVATE, &no, 1}, {CKA_KEY_TYPE, &des, sizeof des}, {CKA_VALUE_LEN, &sixteen, sizeof sixteen}},
       CKR_TEMPLATE_INCONSISTENT},
      {"generic secret without length", CKM_GENERIC_SECRET_KEY_GEN, {{CKA_PRIVATE, &no, 1}}, CKR_TEMPLATE_INCOMPLETE},
      {"a value in the template", CKM_AES_KEY_GEN,
       {{CKA_PRIVATE, &no, 1}, {CKA_VALUE, &sixteen, sizeof sixteen}, {CKA_VALUE_LEN, &sixteen, sizeof sixteen}},
       CKR_TEMPLATE_INCONSISTENT},
      {"a digest mechanism", CKM_SHA256, {{CKA_PRIVATE, &no, 1}}, CKR_MECHANISM_INVALID},
      {"a cipher mechanism", CKM_AES_ECB,
       {{CKA_PRIVATE, &no, 1}, {CKA_VALUE_LEN, &sixteen, sizeof sixteen}}, CKR_MECHANISM_INVALID},
      {"a mechanism the token has not", CKM_AES_CTR, {{CKA_PRIVATE, &no, 1}}, CKR_MECHANISM_INVALID},
  };
  for (auto r : rows) {
    SCOPED_TRACE(r.name);
    CK_MECHANISM mech{r.mechanism, nullptr, 0};
    CK_OBJECT_HANDLE key = 0;
    // The count comes from each row's vector, so templates of different lengths share one call.
    EXPECT_EQ(f->C_GenerateKey(h, &mech, r.tmpl.data(), static_cast<CK_ULONG>(r.tmpl.size()), &key), r.rv);
  }

  // A public session may not create a private object: it lacks the login.
  CK_MECHANISM des3{CKM_DES3_KEY_GEN, nullptr, 0};
  CK_ATTRIBUTE private_key{CKA_PRIVATE, &yes, 1};
  CK_OBJECT_HANDLE key = 0;
  // open_session opened a public session with no login, so a key with CKA_PRIVATE true is refused.
  EXPECT_EQ(f->C_GenerateKey(h, &des3, &private_key, 1, &key), CKR_USER_NOT_LOGGED_IN);
}

TEST_F(KeyValueTest, WrapChecksBothKeys) {
  open_session();
  const CK_OBJECT_HANDLE wrapping = session_key(CKM_AES_KEY_GEN, 16);
  const CK_OBJECT_HANDLE target = session_key(CKM_AES_KEY_GEN, 16);
  CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
  CK_ULONG n = 0;
  // A null buffer asks only for the length. A 16-byte AES key under AES-ECB wraps to 16 bytes, one
  // block with no padding.
  ASSERT_EQ(f->C_WrapKey(h, &ecb, wrapping, target, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 16u);
  bytes wrapped(n);
  ASSERT_EQ(f->C_WrapKey(h, &ecb, wrapping, target, wrapped.data(), &n), CKR_OK);
  bytes plain;
  // Decrypting the wrapped bytes with the wrapping key gives back the target's value, so the wrap
  // is plain encryption of the key value.
  ASSERT_EQ(crypt(false, ecb, wrapping, wrapped, plain), CKR_OK);
  EXPECT_EQ(plain, value_of(target));

  // Keys without the wrap right, or that may not leave the token.
  CK_ULONG sixteen = 16;
  std::array<CK_ATTRIBUTE, 3> no_wrap{{{CKA_PRIVATE, &no, 1}, {CKA_WRAP, &no, 1}, {CKA_VALUE_LEN, &sixteen, sizeof sixteen}}};
  // no_wrap denies CKA_WRAP. kept leaves CKA_EXTRACTABLE out, and the module's default for a
  // generated key makes it not extractable, as the sensitivity test below shows.
  std::array<CK_ATTRIBUTE, 2> kept{{{CKA_PRIVATE, &no, 1}, {CKA_VALUE_LEN, &sixteen, sizeof sixteen}}};
  CK_MECHANISM gen{CKM_AES_KEY_GEN, nullptr, 0};
  CK_OBJECT_HANDLE cannot_wrap = 0, not_extractable = 0;
  ASSERT_EQ(f->C_GenerateKey(h, &gen, no_wrap.data(), 3, &cannot_wrap), CKR_OK);
  ASSERT_EQ(f->C_GenerateKey(h, &gen, kept.data(), 2, &not_extractable), CKR_OK);
  n = 16;
  // Each key is checked separately with its own status. A wrapping key without CKA_WRAP gives
  // CKR_WRAPPED_KEY_INVALID; a target that may not leave gives CKR_KEY_NOT_WRAPPABLE.
  EXPECT_EQ(f->C_WrapKey(h, &ecb, cannot_wrap, target, wrapped.data(), &n), CKR_WRAPPED_KEY_INVALID);
  EXPECT_EQ(f->C_WrapKey(h, &ecb, wrapping, not_extractable, wrapped.data(), &n), CKR_KEY_NOT_WRAPPABLE);
  // target + 1000 names no object, and the status tells which of the two handles was bad.
  EXPECT_EQ(f->C_WrapKey(h, &ecb, target + 1000, target, wrapped.data(), &n), CKR_WRAPPING_KEY_HANDLE_INVALID);
  EXPECT_EQ(f->C_WrapKey(h, &ecb, wrapping, target + 1000, wrapped.data(), &n), CKR_OBJECT_HANDLE_INVALID);
  // Only AES and triple DES wrap, each with its own keys.
  CK_MECHANISM des_ecb{CKM_DES_ECB, nullptr, 0};
  // DES-ECB is refused outright as a wrapping mechanism. DES3-ECB is accepted as a mechanism but
  // refused because the wrapping key is AES.
  EXPECT_EQ(f->C_WrapKey(h, &des_ecb, wrapping, target, wrapped.data(), &n), CKR_MECHANISM_INVALID);
  CK_MECHANISM des3_ecb{CKM_DES3_ECB, nullptr, 0};
  EXPECT_EQ(f->C_WrapKey(h, &des3_ecb, wrapping, target, wrapped.data(), &n), CKR_WRAPPING_KEY_TYPE_INCONSISTENT);
}

TEST_F(MechanismTest, GeneratedKeysReportTheSensitivityAndExtractabilityTheyWereMadeWith) {
  open_session();
  CK_ULONG sixteen = 16;
  struct row {
    const char* name;
    std::vector<CK_ATTRIBUTE> flags;
    bool always_sensitive, never_extractable;
  };
  // A generated key records how it started. With neither flag in the template it is not sensitive
  // and not extractable, so CKA_ALWAYS_SENSITIVE is false and CKA_NEVER_EXTRACTABLE true.
  const std::vector<row> rows{
      {"defaults (not sensitive, not extractable)", {}, false, true},
      {"sensitive, not extractable", {{CKA_SENSITIVE, &yes, 1}, {CKA_EXTRACTABLE, &no, 1}}, true, true},
      {"extractable, not sensitive", {{CKA_SENSITIVE, &no, 1}, {CKA_EXTRACTABLE, &yes, 1}}, false, false},
  };
  CK_MECHANISM gen{CKM_AES_KEY_GEN, nullptr, 0};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<CK_ATTRIBUTE> tmpl{{CKA_PRIVATE, &no, 1}, {CKA_VALUE_LEN, &sixteen, sizeof sixteen}};
    // The row's flags follow the fixed part of the template: a public key of 16 bytes.
    tmpl.insert(tmpl.end(), r.flags.begin(), r.flags.end());
    CK_OBJECT_HANDLE key = 0;
    ASSERT_EQ(f->C_GenerateKey(h, &gen, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), &key), CKR_OK);
    // Every generated key here is CKA_LOCAL and none is trusted, whatever its flags.
    EXPECT_TRUE(flag_of(key, CKA_LOCAL));
    EXPECT_EQ(flag_of(key, CKA_ALWAYS_SENSITIVE), r.always_sensitive);
    EXPECT_EQ(flag_of(key, CKA_NEVER_EXTRACTABLE), r.never_extractable);
    EXPECT_FALSE(flag_of(key, CKA_TRUSTED));
  }
}

TEST_F(KeyValueTest, UnwrappedKeysKeepTheSensitivityAndExtractabilityTheTemplateAsksFor) {
  open_session();
  const CK_OBJECT_HANDLE kek_here = session_key(CKM_AES_KEY_GEN, 32);
  const CK_OBJECT_HANDLE original = session_key(CKM_DES3_KEY_GEN);
  bytes iv(16, 0x3C);
  CK_MECHANISM cbc_pad{CKM_AES_CBC_PAD, iv.data(), 16};
  // CBC_PAD pads the 24-byte DES3 key to 32 bytes, two AES blocks. 64 bytes is enough, and n comes
  // back as the wrapped length.
  bytes wrapped(64);
  CK_ULONG n = 64;
  ASSERT_EQ(f->C_WrapKey(h, &cbc_pad, kek_here, original, wrapped.data(), &n), CKR_OK);
  wrapped.resize(n);

  CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
  CK_KEY_TYPE des3 = CKK_DES3;
  std::array<CK_ATTRIBUTE, 2> untyped{{{CKA_CLASS, &secret, sizeof secret}, {CKA_PRIVATE, &no, 1}}};
  CK_OBJECT_HANDLE key = 0;
  // A class alone is not enough: without CKA_KEY_TYPE the unwrapped bytes have no type, and the
  // call is CKR_TEMPLATE_INCOMPLETE.
  EXPECT_EQ(f->C_UnwrapKey(h, &cbc_pad, kek_here, wrapped.data(), n, untyped.data(), 2, &key), CKR_TEMPLATE_INCOMPLETE);

  struct row {
    const char* name;
    std::vector<CK_ATTRIBUTE> flags;
    bool extractable, sensitive;
  };
  // Unwrapping defaults the other way from generation: with neither flag, the key is extractable
  // and not sensitive.
  const std::vector<row> rows{
      {"no word on either: extractable, not sensitive", {}, true, false},
      {"not extractable", {{CKA_EXTRACTABLE, &no, 1}}, false, false},
      {"sensitive and extractable", {{CKA_SENSITIVE, &yes, 1}, {CKA_EXTRACTABLE, &yes, 1}}, true, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<CK_ATTRIBUTE> tmpl{{CKA_CLASS, &secret, sizeof secret},
                                   {CKA_KEY_TYPE, &des3, sizeof des3},
                                   {CKA_PRIVATE, &no, 1},
                                   {CKA_ENCRYPT, &yes, 1}};
    tmpl.insert(tmpl.end(), r.flags.begin(), r.flags.end());
    // Each row unwraps the same bytes into a new object, which key then names.
    ASSERT_EQ(f->C_UnwrapKey(h, &cbc_pad, kek_here, wrapped.data(), n, tmpl.data(),
                             static_cast<CK_ULONG>(tmpl.size()), &key),
              CKR_OK);
    EXPECT_EQ(flag_of(key, CKA_EXTRACTABLE), r.extractable);
    EXPECT_EQ(flag_of(key, CKA_SENSITIVE), r.sensitive);
    // The key came from outside: never local, never "always" anything.
    EXPECT_FALSE(flag_of(key, CKA_LOCAL));
    EXPECT_FALSE(flag_of(key, CKA_ALWAYS_SENSITIVE));
    EXPECT_FALSE(flag_of(key, CKA_NEVER_EXTRACTABLE));
    // An extractable copy must carry the original's value. A non-extractable one cannot be read
    // through value_of, so its refusal to be wrapped is checked instead.
    if (r.extractable) {
      EXPECT_EQ(value_of(key), value_of(original));
    } else {
      bytes out(64);
      CK_ULONG out_len = 64;
      EXPECT_EQ(f->C_WrapKey(h, &cbc_pad, kek_here, key, out.data(), &out_len), CKR_KEY_NOT_WRAPPABLE);
    }
  }
}

// CKA_WRAP_WITH_TRUSTED keys leave only under a wrapping key the SO marked
// trusted; nothing a user makes is trusted by default.
TEST_F(KeyValueTest, KeysToWrapWithTrustedNeedATrustedWrappingKey) {
  // The SO login below needs the token formatted first.
  format_with_user_pin(slot);
  open_session();
  ASSERT_EQ(login(h, CKU_SO, SO_PIN), CKR_OK);
  // Both wrapping keys are public session objects made during the SO login, and they stay usable
  // after the logout.
  const CK_OBJECT_HANDLE trusted = session_key(CKM_AES_KEY_GEN, 16);
  const CK_OBJECT_HANDLE untrusted = session_key(CKM_AES_KEY_GEN, 16);
  EXPECT_FALSE(flag_of(trusted, CKA_TRUSTED));
  CK_ATTRIBUTE mark{CKA_TRUSTED, &yes, 1};
  ASSERT_EQ(f->C_SetAttributeValue(h, trusted, &mark, 1), CKR_OK);
  ASSERT_EQ(f->C_Logout(h), CKR_OK);
  // Only the SO may set CKA_TRUSTED. After the logout, the same change to the other key is
  // CKR_ATTRIBUTE_READ_ONLY.
  EXPECT_EQ(f->C_SetAttributeValue(h, untrusted, &mark, 1), CKR_ATTRIBUTE_READ_ONLY);

  CK_ULONG sixteen = 16;
  std::array<CK_ATTRIBUTE, 4> guarded_tmpl{{{CKA_PRIVATE, &no, 1},
                                            {CKA_EXTRACTABLE, &yes, 1},
                                            {CKA_WRAP_WITH_TRUSTED, &yes, 1},
                                            {CKA_VALUE_LEN, &sixteen, sizeof sixteen}}};
  CK_MECHANISM gen{CKM_AES_KEY_GEN, nullptr, 0};
  CK_OBJECT_HANDLE guarded = 0;
  // CKA_PRIVATE is false, so the public session makes this guarded key without a login.
  ASSERT_EQ(f->C_GenerateKey(h, &gen, guarded_tmpl.data(), 4, &guarded), CKR_OK);

  CK_MECHANISM ecb{CKM_AES_ECB, nullptr, 0};
  bytes wrapped(16);
  CK_ULONG n = 16;
  // The guarded key refuses the untrusted wrapping key although the guarded key is extractable.
  // The trusted wrapping key turns its 16 bytes into 16.
  EXPECT_EQ(f->C_WrapKey(h, &ecb, untrusted, guarded, wrapped.data(), &n), CKR_KEY_NOT_WRAPPABLE);
  ASSERT_EQ(f->C_WrapKey(h, &ecb, trusted, guarded, wrapped.data(), &n), CKR_OK);
  EXPECT_EQ(n, 16u);
  // Keys without the flag still go under any wrapping key.
  EXPECT_EQ(f->C_WrapKey(h, &ecb, untrusted, trusted, wrapped.data(), &n), CKR_OK);
}

TEST_F(KeyValueTest, DerivedKeysAreDigestsOfTheBaseKey) {
  open_user_session();
  const CK_OBJECT_HANDLE base = session_key(CKM_AES_KEY_GEN, 32);
  const bytes base_value = value_of(base);
  CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
  CK_KEY_TYPE des3 = CKK_DES3;
  struct row {
    CK_MECHANISM_TYPE mechanism;
    CK_MECHANISM_TYPE digest_mechanism;
    bool typed;
    CK_ULONG value_len;
    std::size_t length;  // 0: refused
  };
  // Counts every object the session can see, up to 64, with an empty template. It shows that a
  // refused derivation creates no object.
  auto count_objects = [&] {
    CK_OBJECT_HANDLE found[64];
    CK_ULONG got = 0;
    EXPECT_EQ(f->C_FindObjectsInit(h, nullptr, 0), CKR_OK);
    EXPECT_EQ(f->C_FindObjects(h, found, 64, &got), CKR_OK);
    EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
    return got;
  };
  // The derived key is the leading bytes of the digest of the base value, as many as the key
  // needs. A DES3 type takes 24 of SHA-256's 32; no type takes all 32; CKA_VALUE_LEN 16 takes 16
  // of SHA-1's 20. Lengths above the digest are refused: DES3's 24 against MD5's 16 or SHA-1's 20,
  // and 64 against SHA-256's 32.
  for (const row r : {row{CKM_SHA256_KEY_DERIVATION, CKM_SHA256, true, 0, 24},
                      row{CKM_SHA256_KEY_DERIVATION, CKM_SHA256, false, 0, 32},
                      row{CKM_SHA1_KEY_DERIVATION, CKM_SHA_1, false, 16, 16},
                      // Longer than the digest: no filler bytes, no key.
                      row{CKM_MD5_KEY_DERIVATION, CKM_MD5, true, 0, 0},
                      row{CKM_SHA1_KEY_DERIVATION, CKM_SHA_1, true, 0, 0},
                      row{CKM_SHA256_KEY_DERIVATION, CKM_SHA256, false, 64, 0}}) {
    SCOPED_TRACE(r.mechanism);
    std::vector<CK_ATTRIBUTE> tmpl{{CKA_CLASS, &secret, sizeof secret}, {CKA_PRIVATE, &no, 1}, {CKA_EXTRACTABLE, &yes, 1}};
    // Copied to a local because the attribute needs a non-const pointer and r is const.
    CK_ULONG value_len = r.value_len;
    if (r.typed) tmpl.push_back({CKA_KEY_TYPE, &des3, sizeof des3});
    if (value_len != 0) tmpl.push_back({CKA_VALUE_LEN, &value_len, sizeof value_len});
    CK_MECHANISM mech{r.mechanism, nullptr, 0};
    CK_OBJECT_HANDLE derived = 0;
    const CK_ULONG objects_before = count_objects();
    const CK_RV rv = f->C_DeriveKey(h, &mech, base, tmpl.data(), static_cast<CK_ULONG>(tmpl.size()), &derived);
    if (r.length == 0) {
      EXPECT_EQ(rv, CKR_TEMPLATE_INCONSISTENT);
      // The refusal leaves the number of objects unchanged.
      EXPECT_EQ(count_objects(), objects_before);
      continue;
    }
    ASSERT_EQ(rv, CKR_OK);
    // The expected value is the module's own digest of the base value, cut to the row's length.
    bytes expected = digest(r.digest_mechanism, base_value);
    expected.resize(r.length);
    EXPECT_EQ(value_of(derived), expected);
  }
  // Without a class or a type the new key is a generic secret.
  CK_MECHANISM sha256{CKM_SHA256_KEY_DERIVATION, nullptr, 0};
  CK_ATTRIBUTE no_class{CKA_PRIVATE, &no, 1};
  CK_OBJECT_HANDLE derived = 0;
  // With neither CKA_CLASS nor CKA_KEY_TYPE, the derivation still succeeds and picks the class and
  // type itself.
  ASSERT_EQ(f->C_DeriveKey(h, &sha256, base, &no_class, 1, &derived), CKR_OK);
  CK_OBJECT_CLASS cls = 0;
  CK_KEY_TYPE type = 0;
  CK_ATTRIBUTE read[] = {{CKA_CLASS, &cls, sizeof cls}, {CKA_KEY_TYPE, &type, sizeof type}};
  ASSERT_EQ(f->C_GetAttributeValue(h, derived, read, 2), CKR_OK);
  EXPECT_EQ(cls, CKO_SECRET_KEY);
  EXPECT_EQ(type, CKK_GENERIC_SECRET);
  // A base handle that names no object gives CKR_OBJECT_HANDLE_INVALID.
  EXPECT_EQ(f->C_DeriveKey(h, &sha256, base + 1000, &no_class, 1, &derived), CKR_OBJECT_HANDLE_INVALID);
}

}  // namespace
}  // namespace vt::test
