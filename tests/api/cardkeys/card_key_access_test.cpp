// Card keys pass the module's one authorisation check like every other
// object: a private key on the card is invisible to a session that has not
// logged in, and its usage attributes hold; the refusals come before any
// card command.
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

}  // namespace
}  // namespace vt::test
