// Generic secrets made with CKM_GENERIC_SECRET_KEY_GEN: a token key is made
// inside the card and saved under its own card key number; a session key
// takes random bytes from the card as software keys do.
#include "tests/api/cardkeys/cardkeys_fixture.h"

namespace vt::test {
namespace {

constexpr std::uint8_t GEN_SESSION_KEY = 0x13;
constexpr std::uint8_t SAVE_SESSION = 0x18;

class CardSecretKeyTest : public CardKeyTest {
 protected:
  CK_RV generate_secret(bool on_token, CK_ULONG length, CK_OBJECT_HANDLE& key) {
    tmpl t;
    t.flag(CKA_TOKEN, on_token).flag(CKA_SIGN, true).ulong(CKA_VALUE_LEN, length).flag(CKA_PRIVATE, true);
    CK_MECHANISM mech{CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
    return f->C_GenerateKey(h, &mech, t.data(), t.size(), &key);
  }

  std::size_t secret_keys() {
    tmpl t;
    t.ulong(CKA_CLASS, CKO_SECRET_KEY);
    EXPECT_EQ(f->C_FindObjectsInit(h, t.data(), t.size()), CKR_OK);
    CK_OBJECT_HANDLE found[16];
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_FindObjects(h, found, 16, &n), CKR_OK);
    EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
    return n;
  }
};

TEST_F(CardSecretKeyTest, ATokenKeyIsMadeAndKeptInsideTheCard) {
  token->set_tracing(true);
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(generate_secret(true, 32, key), CKR_OK);
  EXPECT_EQ(token->exchanges(GEN_SESSION_KEY), 1u);
  // Session key 2 saved as card key number = the key's record + 3.
  const bytes record = attribute(key, CKA_SECRET_SLOT);
  ASSERT_FALSE(record.empty());
  bytes save;
  for (const auto& e : token->trace())
    if (e.command.size() >= 4 && e.command[1] == SAVE_SESSION) save = bytes(e.command.begin(), e.command.begin() + 4);
  EXPECT_EQ(save, (bytes{0x80, SAVE_SESSION, static_cast<std::uint8_t>(record[0] + 3), 0x02}));
  const CK_ULONG length = 32;
  EXPECT_EQ(attribute(key, CKA_VALUE_LEN), bytes(reinterpret_cast<const std::uint8_t*>(&length),
                                                 reinterpret_cast<const std::uint8_t*>(&length) + sizeof length));
  EXPECT_EQ(attribute(key, CKA_LOCAL), hex("01"));
  EXPECT_TRUE(attribute(key, CKA_VALUE).empty());  // the value never left the card

  // It has no block cipher to run with this mechanism.
  CK_MECHANISM mech{CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
  EXPECT_EQ(f->C_EncryptInit(h, &mech, key), CKR_MECHANISM_INVALID);
}

TEST_F(CardSecretKeyTest, ALengthTheCardCannotMakeIsRefusedAndLeavesNoRecord) {
  CK_OBJECT_HANDLE key = 0;
  EXPECT_EQ(generate_secret(true, 20, key), CKR_ATTRIBUTE_VALUE_INVALID);
  EXPECT_EQ(secret_keys(), 0u);
  // A failing card command likewise takes the record away again.
  token->inject({.kind = vtsim::fault_kind::force_status, .status = 0x6A84, .ins = SAVE_SESSION});
  EXPECT_EQ(generate_secret(true, 16, key), 0x6A84u);
  EXPECT_EQ(secret_keys(), 0u);
}

TEST_F(CardSecretKeyTest, ASessionKeyTakesItsValueFromTheCardsRandomNumbers) {
  CK_OBJECT_HANDLE key = 0;
  ASSERT_EQ(generate_secret(false, 20, key), CKR_OK);
  // Usable at once as an HMAC key.
  CK_MECHANISM hmac{CKM_SHA256_HMAC, nullptr, 0};
  ASSERT_EQ(f->C_SignInit(h, &hmac, key), CKR_OK);
  bytes data = text_of("mac me"), mac(32);
  CK_ULONG n = 32;
  EXPECT_EQ(f->C_Sign(h, data.data(), static_cast<CK_ULONG>(data.size()), mac.data(), &n), CKR_OK);
  EXPECT_EQ(token->exchanges(SAVE_SESSION), 0u);
}

}  // namespace
}  // namespace vt::test
