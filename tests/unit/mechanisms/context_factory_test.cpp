/*
 * Tests how contexts are created for a mechanism, a use and a key, and how each stage refuses what
 * the table, the key or the host rules out. Each test builds a fake_host, whose fips, fips_result
 * and fips_reads fields steer and record the mode lookup, and a secret key made from pattern
 * bytes. It then checks whether a context came back and which return value was set. Later tests
 * call check_mechanism_parameter on bare CK_MECHANISM values and then the init and key-management
 * methods of contexts that were made, so refusals are covered at creation, at the parameter check
 * and at init.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "tests/unit/mechanisms/mechanism_test_support.h"

namespace vt::test {
namespace {

// Each row is tried on three hosts: mode off, mode on, and a host whose mode read fails with
// CKR_DEVICE_ERROR. Off must always yield a context, while on and unreadable must yield none
// exactly for the rows marked true. So SHA-1, MD5 HMAC, SHA-1 derivation and single and triple DES
// are refused, while SHA-256, SHA-512 HMAC, AES CBC PAD and SHA-224 still pass.
TEST(context_factory, fips_mode_refuses_only_the_non_approved_rows) {
  struct row {
    CK_MECHANISM_TYPE type;
    // True when the mechanism is expected to get no context once the host reports the mode as on.
    bool refused_in_fips;
  };
  const std::array rows{
      row{CKM_SHA_1, true},       row{CKM_MD5_HMAC, true},   row{CKM_SHA1_KEY_DERIVATION, true},
      row{CKM_DES3_CBC, true},    row{CKM_DES_ECB, true},    row{CKM_SHA256, false},
      row{CKM_SHA512_HMAC, false}, row{CKM_AES_CBC_PAD, false}, row{CKM_SHA224, false},
  };
  // One key object is reused for every row and all three hosts.
  auto key = secret_key(pattern(24));
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    // Fresh hosts per row, so fips_reads counts only this row's lookups.
    fake_host off, on, unreadable;
    on.fips = true;
    unreadable.fips_result = CKR_DEVICE_ERROR;
    EXPECT_NE(op(off, r.type, key).ctx, nullptr);
    EXPECT_EQ(op(on, r.type, key).ctx == nullptr, r.refused_in_fips);
    // A mode that cannot be read counts as on.
    EXPECT_EQ(op(unreadable, r.type, key).ctx == nullptr, r.refused_in_fips);
    // Only the refusable rows ask the card.
    EXPECT_EQ(on.fips_reads, r.refused_in_fips ? 1 : 0);
  }
}

// Types outside the table get no context: ECDSA with SHA-224, AES CTR, a type 0x100 past
// SHA256_RSA_PKCS_PSS and the vendor base. Table rows such as the SHA-384 HMAC, derivation and
// digest and RC2 CBC PAD do get one.
TEST(context_factory, only_mechanisms_of_the_table_get_a_context) {
  fake_host host;
  // Streaming t into the failure message names the mechanism of a failing case.
  for (CK_MECHANISM_TYPE t : {CKM_ECDSA_SHA224, CKM_AES_CTR, CKM_SHA256_RSA_PKCS_PSS + 0x100, CKM_VENDOR_DEFINED})
    EXPECT_EQ(op(host, t, secret_key(pattern(16))).ctx, nullptr) << t;
  for (CK_MECHANISM_TYPE t : {CKM_SHA384_HMAC, CKM_SHA384_KEY_DERIVATION, CKM_SHA384, CKM_RC2_CBC_PAD})
    EXPECT_NE(op(host, t, secret_key(pattern(16))).ctx, nullptr) << t;
  // The card-backed classes need the token's card keys, which this host has not.
  EXPECT_EQ(op(host, CKM_RSA_PKCS_PSS, secret_key(pattern(16))).ctx, nullptr);
}

// The use must be one the row's flags claim, and a typed key one the
// mechanism takes; the code names the key's role.
TEST(context_factory, uses_and_key_types_are_the_tables) {
  fake_host host;
  // Builds a secret key and stamps CKA_KEY_TYPE on it, so the factory's key-type check has a type
  // to compare. secret_key alone leaves the type unset, which the untyped row relies on.
  auto typed = [](CK_KEY_TYPE type, std::size_t length) {
    auto key = secret_key(pattern(length));
    key->set_ulong(CKA_KEY_TYPE, type);
    return key;
  };
  struct row {
    const char* what;
    CK_MECHANISM_TYPE type;
    mechanism_use use;
    std::shared_ptr<pkcs11_object> key;
    // The expected code, which also decides through rv == CKR_OK whether a context must come back.
    CK_RV rv;
  };
  // The first five rows ask for a use the mechanism's flags lack and get CKR_MECHANISM_INVALID.
  // The next three pass a mismatched key type and get a code naming the key's role: plain,
  // wrapping or unwrapping. The last four pass: DES2 for DES3, an untyped key, an AES key for
  // HMAC, and a key-gen template whose type the generator judges itself.
  const std::vector<row> rows{
      {"a cipher signs", CKM_AES_ECB, mechanism_use::sign, typed(CKK_AES, 16), CKR_MECHANISM_INVALID},
      {"a digest encrypts", CKM_SHA256, mechanism_use::encrypt, nullptr, CKR_MECHANISM_INVALID},
      {"a cipher generates", CKM_AES_CBC, mechanism_use::generate, typed(CKK_AES, 16), CKR_MECHANISM_INVALID},
      {"single DES wraps", CKM_DES_ECB, mechanism_use::wrap, typed(CKK_DES, 8), CKR_MECHANISM_INVALID},
      {"a digest derives", CKM_SHA224, mechanism_use::derive, typed(CKK_AES, 16), CKR_MECHANISM_INVALID},
      {"a DES key for AES", CKM_AES_CBC, mechanism_use::encrypt, typed(CKK_DES, 8), CKR_KEY_TYPE_INCONSISTENT},
      {"an AES key wraps with DES3", CKM_DES3_ECB, mechanism_use::wrap, typed(CKK_AES, 16),
       CKR_WRAPPING_KEY_TYPE_INCONSISTENT},
      {"an AES key unwraps with DES3", CKM_DES3_CBC, mechanism_use::unwrap, typed(CKK_AES, 16),
       CKR_UNWRAPPING_KEY_TYPE_INCONSISTENT},
      {"a two-key DES2 key for DES3", CKM_DES3_ECB, mechanism_use::decrypt, typed(CKK_DES2, 16), CKR_OK},
      {"an untyped key", CKM_AES_ECB, mechanism_use::encrypt, secret_key(pattern(16)), CKR_OK},
      {"any secret key for HMAC", CKM_SHA256_HMAC, mechanism_use::sign, typed(CKK_AES, 16), CKR_OK},
      {"a generation's template type is its own to judge", CKM_AES_KEY_GEN, mechanism_use::generate,
       typed(CKK_DES, 8), CKR_OK},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    CK_MECHANISM m{r.type, nullptr, 0};
    // Starting from CKR_GENERAL_ERROR means a call that leaves rv untouched cannot pass a CKR_OK
    // row.
    CK_RV rv = CKR_GENERAL_ERROR;
    auto ctx = create_context(m, r.use, r.key, host, rv);
    EXPECT_EQ(rv, r.rv);
    // A context must come back exactly when the code is CKR_OK: never a context with an error,
    // never none with success.
    EXPECT_EQ(ctx != nullptr, r.rv == CKR_OK);
  }
}

// The second secret_key argument marks a token key. RC2 and RC4 mechanisms, RC4 key generation
// included, get no context for such a key and do get one otherwise.
TEST(context_factory, rc2_and_rc4_refuse_token_keys) {
  fake_host host;
  for (CK_MECHANISM_TYPE t : {CKM_RC4, CKM_RC2_ECB, CKM_RC2_CBC_PAD, CKM_RC4_KEY_GEN}) {
    EXPECT_EQ(op(host, t, secret_key(pattern(16), true)).ctx, nullptr) << t;
    EXPECT_NE(op(host, t, secret_key(pattern(16), false)).ctx, nullptr) << t;
  }
  // Other ciphers take token keys.
  EXPECT_NE(op(host, CKM_AES_ECB, secret_key(pattern(16), true)).ctx, nullptr);
}

// An AES ECB context on a key without CKA_KEY_TYPE writes CKK_AES into that key object, so
// creation changes the caller's key.
TEST(context_factory, key_type_is_recorded_only_on_keys_without_one) {
  fake_host host;
  auto untyped = secret_key(pattern(16));
  ASSERT_NE(op(host, CKM_AES_ECB, untyped).ctx, nullptr);
  ASSERT_NE(untyped->find_attribute(CKA_KEY_TYPE), nullptr);
  EXPECT_EQ(untyped->find_attribute(CKA_KEY_TYPE)->as_ulong(), CKK_AES);

  auto typed = secret_key(pattern(16));
  typed->set_ulong(CKA_KEY_TYPE, CKK_GENERIC_SECRET);
  // DES3 accepts a key typed CKK_GENERIC_SECRET, and the recorded type stays generic instead of
  // becoming DES3.
  ASSERT_NE(op(host, CKM_DES3_ECB, typed).ctx, nullptr);
  EXPECT_EQ(typed->find_attribute(CKA_KEY_TYPE)->as_ulong(), CKK_GENERIC_SECRET);

  // Digest and HMAC mechanisms record nothing.
  auto mac_key = secret_key(pattern(16));
  ASSERT_NE(op(host, CKM_SHA256_HMAC, mac_key).ctx, nullptr);
  EXPECT_FALSE(mac_key->has_attribute(CKA_KEY_TYPE));
}

// Only the parameter check runs here, with no context. The AES CBC IV must be 16 bytes, so 15
// fails and 16 passes, and AES CBC PAD refuses 8. AES ECB refuses a 3-byte parameter, DES CBC
// takes 8 and DES3 CBC PAD refuses 16.
TEST(context_factory, parameter_check_tests_iv_length_of_block_ciphers_only) {
  struct row {
    CK_MECHANISM_TYPE type;
    std::size_t length;
    CK_RV rv;
  };
  const std::array rows{
      row{CKM_AES_CBC, 15, CKR_MECHANISM_PARAM_INVALID}, row{CKM_AES_CBC, 16, CKR_OK},
      row{CKM_AES_CBC_PAD, 8, CKR_MECHANISM_PARAM_INVALID}, row{CKM_AES_ECB, 3, CKR_MECHANISM_PARAM_INVALID},
      row{CKM_DES_CBC, 8, CKR_OK},   row{CKM_DES3_CBC_PAD, 16, CKR_MECHANISM_PARAM_INVALID},
      // RC2 and RC4 types pass at once; hashes have no block size.
      row{CKM_RC2_CBC, 3, CKR_OK},   row{CKM_RC2_CBC_PAD, 3, CKR_OK}, row{CKM_RC4, 3, CKR_OK},
      row{CKM_SHA256, 3, CKR_OK},
  };
  // A zeroed 32-byte buffer covers every length in the rows, so only ulParameterLen varies.
  std::array<CK_BYTE, 32> iv{};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.type);
    CK_MECHANISM m{r.type, iv.data(), static_cast<CK_ULONG>(r.length)};
    EXPECT_EQ(check_mechanism_parameter(m), r.rv);
  }
  // No parameter: ECB needs none, CBC always takes the caller's IV.
  constexpr CK_RV refused = CKR_MECHANISM_PARAM_INVALID;
  // Each case runs twice, first with no pointer and zero length, then with a null pointer but
  // length 16. The result must not change, so a length alone neither satisfies CBC nor trips ECB.
  for (auto [type, rv] : {std::pair{CKM_AES_ECB, CKR_OK}, {CKM_AES_CBC, refused}, {CKM_DES_CBC_PAD, refused},
                          {CKM_DES3_CBC, refused}}) {
    SCOPED_TRACE(type);
    CK_MECHANISM none{type, nullptr, 0};
    EXPECT_EQ(check_mechanism_parameter(none), rv);
    none.ulParameterLen = 16;  // a length without the bytes
    EXPECT_EQ(check_mechanism_parameter(none), rv);
  }
}

// Operation kinds a class does no work for are refused at init, so no
// context can report success for work it never did; key management keeps
// its not-supported answer.
TEST(context_factory, inits_of_kinds_without_work_are_refused) {
  fake_host host;
  auto key = secret_key(pattern(16));
  enum kind { encrypt, decrypt, digest, sign, verify };
  struct row {
    CK_MECHANISM_TYPE type;
    kind what;
  };
  // Every row pairs a mechanism with an operation its class does no work for. Ciphers are asked to
  // sign, verify or digest, digests to encrypt, sign or verify, and HMAC to decrypt.
  const std::array rows{
      row{CKM_AES_ECB, sign},    row{CKM_AES_ECB, verify},  row{CKM_AES_ECB, digest}, row{CKM_DES_CBC, sign},
      row{CKM_DES3_ECB, digest}, row{CKM_RC2_ECB, verify},  row{CKM_RC4, sign},       row{CKM_SHA256, encrypt},
      row{CKM_SHA256_HMAC, decrypt}, row{CKM_SHA224, sign}, row{CKM_SHA512_256, verify},
      row{CKM_SHA512_224, encrypt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(testing::Message() << r.type << " kind " << r.what);
    op o(host, r.type, key);
    // The context must exist, so the refusal checked below comes from init and not from creation.
    ASSERT_NE(o.ctx, nullptr);
    CK_RV rv = CKR_OK;
    switch (r.what) {
      case encrypt: rv = o->encrypt_init(); break;
      case decrypt: rv = o->decrypt_init(); break;
      case digest: rv = o->digest_init(); break;
      case sign: rv = o->sign_init(); break;
      case verify: rv = o->verify_init(); break;
    }
    EXPECT_EQ(rv, CKR_MECHANISM_INVALID);
    // A refused init must also leave the context inactive.
    EXPECT_FALSE(o->active());
  }
  // Key management on a class without that work answers CKR_FUNCTION_NOT_SUPPORTED, not
  // CKR_MECHANISM_INVALID. This covers generate and wrap on a digest, and wrap and derive on
  // single DES.
  op hash(host, CKM_SHA256, key);
  EXPECT_EQ(hash->generate_key(), CKR_FUNCTION_NOT_SUPPORTED);
  CK_ULONG n = 0;
  EXPECT_EQ(hash->wrap_key(*key, nullptr, &n), CKR_FUNCTION_NOT_SUPPORTED);
  op des(host, CKM_DES_ECB, key);
  EXPECT_EQ(des->wrap_key(*key, nullptr, &n), CKR_FUNCTION_NOT_SUPPORTED);
  EXPECT_EQ(des->derive_key(*key), CKR_FUNCTION_NOT_SUPPORTED);
}

// A key-generation mechanism makes its class's context, which has no
// cipher mode to run.
TEST(context_factory, key_generation_mechanism_cannot_cipher) {
  fake_host host;
  op o(host, CKM_AES_KEY_GEN, secret_key(pattern(16)));
  ASSERT_NE(o.ctx, nullptr);
  // Encrypt init on the AES key-gen context is refused like the other kinds without work.
  EXPECT_EQ(o->encrypt_init(), CKR_MECHANISM_INVALID);
}

}  // namespace
}  // namespace vt::test
