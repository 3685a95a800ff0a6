// Card keys pass the module's one authorisation check like every other
// object: a private key on the card is invisible to a session that has not
// logged in, its usage attributes hold, and a key of another type than the
// mechanism's is refused when the operation starts; the refusals come before
// any card command.
#include <array>

#include "tests/api/cardkeys/cardkeys_fixture.h"

namespace vt::test {
namespace {

class CardKeyAccessTest : public CardKeyTest {};

TEST_F(CardKeyAccessTest, PrivateCardKeysNeedALoginAndTheirUsage) {
  const key_pair pair = rsa_pair();
  key_pair no_sign;
  ASSERT_EQ(generate(CKM_RSA_PKCS_KEY_PAIR_GEN, tmpl().flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, 1024),
                     tmpl().flag(CKA_TOKEN, true).flag(CKA_SIGN, false), no_sign),
            CKR_OK);
  CK_MECHANISM sha256{CKM_SHA256_RSA_PKCS, nullptr, 0};
  CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
  token->clear_counters();
  EXPECT_EQ(f->C_SignInit(h, &sha256, no_sign.priv), CKR_KEY_TYPE_INCONSISTENT);

  // The token lowered to nobody without a logout: the key stays in the
  // module's list, its handle known, yet not usable.
  const CK_SESSION_HANDLE guest = open(slot);
  ASSERT_EQ(update_session_state(guest, 2), CKR_OK);
  EXPECT_EQ(f->C_SignInit(guest, &sha256, pair.priv), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(f->C_DecryptInit(guest, &pkcs, pair.priv), CKR_OBJECT_HANDLE_INVALID);
  EXPECT_EQ(token->exchanges(), 0u);
  // Its public half is public.
  EXPECT_EQ(f->C_VerifyInit(guest, &sha256, pair.pub), CKR_OK);
}

// A container name in a template makes no key the card's: a private key
// made or copied to name another pair's place never reaches that pair, whose
// usage stays as it was locked. A plain copy of a card key is that key.
TEST_F(CardKeyAccessTest, PrivateKeysReachOnlyTheCardKeysTheyStandFor) {
  key_pair locked;
  ASSERT_EQ(generate(CKM_RSA_PKCS_KEY_PAIR_GEN, tmpl().flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, 1024),
                     tmpl().flag(CKA_TOKEN, true).flag(CKA_SIGN, true).flag(CKA_DECRYPT, false)
                         .flag(CKA_MODIFIABLE, false),
                     locked),
            CKR_OK);
  const key_pair open_pair = rsa_pair();
  const bytes place = attribute(locked.priv, CKA_CONTAINER_NAME);
  ASSERT_FALSE(place.empty());
  CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};

  tmpl forged;
  forged.ulong(CKA_CLASS, CKO_PRIVATE_KEY).ulong(CKA_KEY_TYPE, CKK_RSA).flag(CKA_TOKEN, false)
      .bytes(CKA_MODULUS, attribute(locked.pub, CKA_MODULUS)).bytes(CKA_PUBLIC_EXPONENT, {1, 0, 1})
      .bytes(CKA_PRIVATE_EXPONENT, lcg_bytes(128, 3)).bytes(CKA_CONTAINER_NAME, place)
      .bytes(CKA_KEY_SPEC, attribute(locked.priv, CKA_KEY_SPEC)).flag(CKA_DECRYPT, true).flag(CKA_SIGN, true);
  CK_OBJECT_HANDLE forged_key = 0;
  if (f->C_CreateObject(h, forged.data(), forged.size(), &forged_key) == CKR_OK) {
    token->clear_counters();
    EXPECT_EQ(f->C_DecryptInit(h, &pkcs, forged_key), CKR_KEY_FUNCTION_NOT_PERMITTED);
    EXPECT_EQ(f->C_SignInit(h, &pkcs, forged_key), CKR_KEY_FUNCTION_NOT_PERMITTED);
    EXPECT_EQ(token->exchanges(), 0u);
  }

  // A copy of another card key may not be pointed at the locked pair.
  tmpl repointed = tmpl().flag(CKA_TOKEN, false).bytes(CKA_CONTAINER_NAME, place);
  CK_OBJECT_HANDLE copy = 0;
  EXPECT_EQ(f->C_CopyObject(h, open_pair.priv, repointed.data(), repointed.size(), &copy), CKR_ATTRIBUTE_READ_ONLY);

  // A session copy of the locked key is the locked key: it signs, never
  // decrypts.
  tmpl session_copy = tmpl().flag(CKA_TOKEN, false);
  ASSERT_EQ(f->C_CopyObject(h, locked.priv, session_copy.data(), session_copy.size(), &copy), CKR_OK);
  bytes signature;
  ASSERT_EQ(sign(CKM_SHA256_RSA_PKCS, copy, text_of("signed by the copy"), signature), CKR_OK);
  EXPECT_EQ(verify(CKM_SHA256_RSA_PKCS, locked.pub, text_of("signed by the copy"), signature), CKR_OK);
  EXPECT_EQ(f->C_DecryptInit(h, &pkcs, copy), CKR_KEY_TYPE_INCONSISTENT);
}

TEST_F(CardKeyAccessTest, KeysOfAnotherTypeThanTheMechanismsAreRefusedAtInit) {
  const key_pair rsa = rsa_pair();
  const key_pair ec = ec_pair(P256_PARAMS);
  CK_OBJECT_HANDLE aes = 0;
  tmpl secret;
  secret.ulong(CKA_CLASS, CKO_SECRET_KEY).ulong(CKA_KEY_TYPE, CKK_AES).flag(CKA_TOKEN, false)
      .flag(CKA_ENCRYPT, true).flag(CKA_WRAP, true).flag(CKA_EXTRACTABLE, true).bytes(CKA_VALUE, lcg_bytes(16, 1));
  ASSERT_EQ(f->C_CreateObject(h, secret.data(), secret.size(), &aes), CKR_OK);
  token->clear_counters();
  struct row {
    const char* what;
    CK_RV (*init)(CK_SESSION_HANDLE, CK_MECHANISM_PTR, CK_OBJECT_HANDLE);
    CK_MECHANISM_TYPE mechanism;
    CK_OBJECT_HANDLE key;
  };
  const std::array rows{
      row{"an EC key signs with RSA", f->C_SignInit, CKM_SHA256_RSA_PKCS, ec.priv},
      row{"an EC key signs with RSA-PSS", f->C_SignInit, CKM_SHA256_RSA_PKCS_PSS, ec.priv},
      row{"an RSA key verifies ECDSA", f->C_VerifyInit, CKM_ECDSA_SHA256, rsa.pub},
      row{"an RSA key encrypts with AES", f->C_EncryptInit, CKM_AES_ECB, rsa.pub},
      row{"an AES key encrypts with RSA", f->C_EncryptInit, CKM_RSA_PKCS, aes},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.what);
    CK_MECHANISM mech{r.mechanism, nullptr, 0};
    EXPECT_EQ(r.init(h, &mech, r.key), CKR_KEY_TYPE_INCONSISTENT);
  }
  CK_MECHANISM pkcs{CKM_RSA_PKCS, nullptr, 0};
  CK_ULONG n = 0;
  EXPECT_EQ(f->C_WrapKey(h, &pkcs, aes, aes, nullptr, &n), CKR_WRAPPING_KEY_TYPE_INCONSISTENT);
  EXPECT_EQ(token->exchanges(), 0u);
}

}  // namespace
}  // namespace vt::test
