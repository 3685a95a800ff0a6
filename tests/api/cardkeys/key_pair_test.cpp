// C_GenerateKeyPair on the card: what the two objects hold, how their
// templates are made to agree, the modulus sizes the card can make, what a
// failure leaves behind, and the exchanges a warm key costs.
#include <algorithm>
#include <array>
#include <cctype>
#include <string>

#include "tests/api/cardkeys/cardkeys_fixture.h"

namespace vt::test {
namespace {

// Adds helpers that read the card's container list, count objects, restart the module and find a
// key by its CKA_ID.
class KeyPairTest : public CardKeyTest {
 protected:
  // The container names on the card, each followed by a zero byte.
  std::string container_names() {
    // The first call only learns the length; the second fills a string of that size. Tests compare
    // the whole string before and after to see whether any container was added or removed.
    CK_ULONG length = 0;
    EXPECT_EQ(m->M_EnumContainer(h, nullptr, &length), CKR_OK);
    std::string names(length, '\0');
    EXPECT_EQ(m->M_EnumContainer(h, reinterpret_cast<CK_BYTE*>(names.data()), &length), CKR_OK);
    return names;
  }

  // Returns how many objects of one class the session can see. A single C_FindObjects call takes
  // at most 32 handles, so any larger count reads as 32; the tests only ask for 0.
  std::size_t count(CK_OBJECT_CLASS cls) {
    tmpl t;
    t.ulong(CKA_CLASS, cls);
    EXPECT_EQ(f->C_FindObjectsInit(h, t.data(), t.size()), CKR_OK);
    CK_OBJECT_HANDLE found[32];
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_FindObjects(h, found, 32, &n), CKR_OK);
    EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
    return n;
  }

  // True only for exactly `digits` lowercase hex digits: "0a1f" passes, "0A1F" fails, and so does
  // any other length.
  bool is_hex(const bytes& value, std::size_t digits) {
    return value.size() == digits &&
           std::ranges::all_of(value, [](std::uint8_t c) { return std::isxdigit(c) != 0 && !std::isupper(c); });
  }

  // C_Finalize drops every session and handle, so the slot is found again, a new session is opened
  // and the user logs in again; keys from before must be looked up once more, for example with
  // find_by_id.
  void restart() {
    ASSERT_EQ(f->C_Finalize(nullptr), CKR_OK);
    ASSERT_EQ(f->C_Initialize(nullptr), CKR_OK);
    slot = only_slot();
    h = open(slot);
    ASSERT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);
  }

  // Asks for one match only; with none it gives CK_INVALID_HANDLE, which the callers then pass on
  // as a key.
  CK_OBJECT_HANDLE find_by_id(CK_OBJECT_CLASS cls, const bytes& id) {
    tmpl t;
    t.ulong(CKA_CLASS, cls).bytes(CKA_ID, id);
    EXPECT_EQ(f->C_FindObjectsInit(h, t.data(), t.size()), CKR_OK);
    CK_OBJECT_HANDLE found = CK_INVALID_HANDLE;
    CK_ULONG n = 0;
    EXPECT_EQ(f->C_FindObjects(h, &found, 1, &n), CKR_OK);
    EXPECT_EQ(f->C_FindObjectsFinal(h), CKR_OK);
    return n == 1 ? found : CK_INVALID_HANDLE;
  }
};

TEST_F(KeyPairTest, BothHalvesShareTheirContainerAndSurviveARestart) {
  const key_pair rsa = rsa_pair(2048);
  const key_pair ec = ec_pair(P521_PARAMS);
  for (const key_pair& pair : {rsa, ec}) {
    const bytes id = attribute(pair.pub, CKA_ID);
    // CKA_ID is 32 lowercase hex digits and is the same on both halves of the pair.
    EXPECT_TRUE(is_hex(id, 32));
    EXPECT_EQ(attribute(pair.priv, CKA_ID), id);
    const bytes name = attribute(pair.pub, CKA_CONTAINER_NAME);
    // The container name takes 25 bytes: "cont_" and then 20 lowercase hex digits, shared by both
    // halves.
    ASSERT_EQ(name.size(), 25u);
    EXPECT_EQ(std::string(name.begin(), name.begin() + 5), "cont_");
    EXPECT_TRUE(is_hex(bytes(name.begin() + 5, name.end()), 20));
    EXPECT_EQ(attribute(pair.priv, CKA_CONTAINER_NAME), name);
    // CKA_LOCAL is true because the key was generated on the card.
    EXPECT_EQ(attribute(pair.priv, CKA_LOCAL), hex("01"));
  }
  // 2048 bits give a 256-byte modulus, and the private half reports the same one.
  EXPECT_EQ(attribute(rsa.pub, CKA_MODULUS).size(), 256u);
  EXPECT_EQ(attribute(rsa.priv, CKA_MODULUS), attribute(rsa.pub, CKA_MODULUS));
  // A P-521 point takes 1 + 2 × 66 = 133 bytes.
  EXPECT_EQ(ec_point(ec.pub).size(), 133u);

  // IDs, modulus and point are saved now because the handles do not outlive restart().
  const bytes rsa_id = attribute(rsa.pub, CKA_ID), ec_id = attribute(ec.pub, CKA_ID);
  const bytes modulus = attribute(rsa.pub, CKA_MODULUS), point = attribute(ec.pub, CKA_EC_POINT);
  restart();
  const CK_OBJECT_HANDLE rsa_priv = find_by_id(CKO_PRIVATE_KEY, rsa_id);
  const CK_OBJECT_HANDLE rsa_pub = find_by_id(CKO_PUBLIC_KEY, rsa_id);
  const CK_OBJECT_HANDLE ec_priv = find_by_id(CKO_PRIVATE_KEY, ec_id);
  const CK_OBJECT_HANDLE ec_pub = find_by_id(CKO_PUBLIC_KEY, ec_id);
  EXPECT_EQ(attribute(rsa_pub, CKA_MODULUS), modulus);
  EXPECT_EQ(attribute(ec_pub, CKA_EC_POINT), point);
  bytes signature;
  // Keys found again by ID still sign after the restart, and OpenSSL checks the result against the
  // saved modulus.
  ASSERT_EQ(sign(CKM_SHA256_RSA_PKCS, rsa_priv, text_of("later"), signature), CKR_OK);
  EXPECT_TRUE(ossl::rsa_verifies(ossl::rsa_public(modulus, attribute(rsa_pub, CKA_PUBLIC_EXPONENT)).get(),
                                 {RSA_PKCS1_PADDING, "SHA256"}, text_of("later"), signature));
  ASSERT_EQ(sign(CKM_ECDSA_SHA256, ec_priv, text_of("later"), signature), CKR_OK);
  EXPECT_TRUE(
      ossl::ecdsa_verifies(ossl::ec_public("secp521r1", ec_point(ec_pub)).get(), "SHA256", text_of("later"), signature));
}

TEST_F(KeyPairTest, ModulusSizesTheCardCannotMakeAreRefusedBeforeAnythingIsSent) {
  const std::string before = container_names();
  token->clear_counters();
  // Only 1024 and 2048 bits are made in these tests; 3072, 512 and 1023 are each refused with
  // CKR_KEY_SIZE_RANGE.
  for (CK_ULONG bits : {CK_ULONG{3072}, CK_ULONG{512}, CK_ULONG{1023}}) {
    key_pair pair;
    EXPECT_EQ(generate(CKM_RSA_PKCS_KEY_PAIR_GEN, tmpl().flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, bits),
                       private_template(), pair),
              CKR_KEY_SIZE_RANGE)
        << bits;
  }
  // The card gives every RSA key the exponent 65537: another one is refused
  // rather than replaced.
  for (const bytes& e : {bytes{0x03}, bytes{0x01, 0x00, 0x00, 0x01}, bytes{}}) {
    key_pair pair;
    EXPECT_EQ(generate(CKM_RSA_PKCS_KEY_PAIR_GEN,
                       tmpl().flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, 1024).bytes(CKA_PUBLIC_EXPONENT, e),
                       private_template(), pair),
              CKR_TEMPLATE_INCONSISTENT)
        << e.size();
  }
  // No key-pair command reached the card, no container appeared and no private key object was
  // left.
  EXPECT_EQ(token->exchanges(card_ins::ASYM_GEN_KEYPAIR), 0u);
  EXPECT_EQ(container_names(), before);
  EXPECT_EQ(count(CKO_PRIVATE_KEY), 0u);
  // X9.31 generation makes an RSA pair too.
  key_pair x931;
  // The exponent 00 01 00 01 is 65537 with a leading zero byte, and it is accepted, unlike the
  // other exponents above.
  ASSERT_EQ(generate(CKM_RSA_X9_31_KEY_PAIR_GEN,
                     tmpl().flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, 1024).bytes(CKA_PUBLIC_EXPONENT,
                                                                                      {0x00, 0x01, 0x00, 0x01}),
                     private_template(), x931),
            CKR_OK);
  // A 1024-bit modulus takes 128 bytes.
  EXPECT_EQ(attribute(x931.pub, CKA_MODULUS).size(), 128u);
}

TEST_F(KeyPairTest, TemplatesAreMadeToAgree) {
  const bytes id = text_of("shared-id");
  key_pair pair;
  // One ID, one container name and one key spec serve both halves.
  ASSERT_EQ(generate(CKM_RSA_PKCS_KEY_PAIR_GEN,
                     tmpl().flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, 1024).ulong(CKA_KEY_SPEC, 1),
                     private_template().bytes(CKA_ID, id).text(CKA_CONTAINER_NAME, "mine"), pair),
            CKR_OK);
  // The ID and container name were given only in the private template, yet the public half carries
  // them too.
  EXPECT_EQ(attribute(pair.pub, CKA_ID), id);
  EXPECT_EQ(attribute(pair.pub, CKA_CONTAINER_NAME), text_of("mine"));
  CK_ULONG exchange_bits = 0, signature_bits = 0;
  CK_BYTE exchange_cert = 0, signature_cert = 0;
  // CKA_KEY_SPEC 1 puts the key in the container's exchange slot: the exchange size reads 1024 and
  // the signature size reads 0.
  ASSERT_EQ(m->M_GetContainerInfo(h, "mine", 0, &signature_bits, &exchange_bits, &signature_cert, &exchange_cert),
            CKR_OK);
  EXPECT_EQ(exchange_bits, 1024u);
  EXPECT_EQ(signature_bits, 0u);
  bytes signature;
  // A key in the exchange slot still signs and verifies.
  EXPECT_EQ(sign(CKM_SHA256_RSA_PKCS, pair.priv, text_of("exchange key"), signature), CKR_OK);
  EXPECT_EQ(verify(CKM_SHA256_RSA_PKCS, pair.pub, text_of("exchange key"), signature), CKR_OK);

  const std::string before = container_names();
  struct row {
    const char* what;
    tmpl pub;
    tmpl priv;
  };
  // Each row must fail with CKR_TEMPLATE_INCONSISTENT, and none may leave a container behind: the
  // IDs conflict, or the private half is not on the token or does not say CKA_TOKEN.
  const std::array rows{
      row{"different IDs", tmpl().flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, 1024).bytes(CKA_ID, hex("01")),
          private_template().bytes(CKA_ID, hex("02"))},
      row{"private half not on the token", tmpl().flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, 1024),
          tmpl().flag(CKA_TOKEN, false)},
      row{"private half without CKA_TOKEN", tmpl().flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, 1024),
          tmpl().flag(CKA_SIGN, true)},
  };
  for (const row& r : rows) {
    key_pair refused;
    EXPECT_EQ(generate(CKM_RSA_PKCS_KEY_PAIR_GEN, r.pub, r.priv, refused), CKR_TEMPLATE_INCONSISTENT) << r.what;
  }
  EXPECT_EQ(container_names(), before);
}

TEST_F(KeyPairTest, AFailedGenerationLeavesNoObjectAndNoContainer) {
  const std::string before = container_names();
  // The simulator answers the next key-pair command with status 6A84, and the module passes that
  // status word straight back as the CK_RV.
  token->inject({.kind = vtsim::fault_kind::force_status, .status = 0x6A84, .ins = card_ins::ASYM_GEN_KEYPAIR});
  key_pair pair;
  EXPECT_EQ(generate(CKM_EC_KEY_PAIR_GEN, tmpl().flag(CKA_TOKEN, true).bytes(CKA_EC_PARAMS, P256_PARAMS),
                     tmpl().flag(CKA_TOKEN, true), pair),
            0x6A84u);
  // The failed generation left neither a container nor a public key object.
  EXPECT_EQ(container_names(), before);
  EXPECT_EQ(count(CKO_PUBLIC_KEY), 0u);

  // Without a PIN verified the card would take the key files but refuse to
  // fill or delete them: nothing is begun.
  ASSERT_EQ(f->C_Logout(h), CKR_OK);
  token->clear_counters();
  // Making the private half non-private does not help: the module refuses before it sends the
  // key-pair command.
  EXPECT_EQ(generate(CKM_EC_KEY_PAIR_GEN, tmpl().flag(CKA_TOKEN, true).bytes(CKA_EC_PARAMS, P256_PARAMS),
                     tmpl().flag(CKA_TOKEN, true).flag(CKA_PRIVATE, false), pair),
            CKR_USER_NOT_LOGGED_IN);
  EXPECT_EQ(token->exchanges(card_ins::ASYM_GEN_KEYPAIR), 0u);
  EXPECT_EQ(container_names(), before);
}

TEST_F(KeyPairTest, AWarmKeyCostsOneCardExchangePerOperation) {
  // Both pairs are generated and then the module is restarted, so the first operation after the
  // restart starts from a cold key.
  const bytes rsa_id = attribute(rsa_pair().pub, CKA_ID);
  const bytes ec_id = attribute(ec_pair(P256_PARAMS).pub, CKA_ID);
  restart();
  struct row {
    CK_MECHANISM_TYPE mechanism;
    CK_OBJECT_HANDLE key;
  };
  for (const row& r : {row{CKM_SHA256_RSA_PKCS, find_by_id(CKO_PRIVATE_KEY, rsa_id)},
                       row{CKM_ECDSA_SHA256, find_by_id(CKO_PRIVATE_KEY, ec_id)}}) {
    SCOPED_TRACE(r.mechanism);
    bytes signature;
    // The first signature warms the key up; the counters are cleared after it, so only the second
    // signature is counted.
    ASSERT_EQ(sign(r.mechanism, r.key, text_of("warm up"), signature), CKR_OK);
    token->clear_counters();
    ASSERT_EQ(sign(r.mechanism, r.key, text_of("warm"), signature), CKR_OK);
    // A warm key signs with exactly one exchange, and that exchange is ASYM_SIGN.
    EXPECT_EQ(token->exchanges(), 1u);
    EXPECT_EQ(token->exchanges(card_ins::ASYM_SIGN), 1u);
  }
  const CK_OBJECT_HANDLE rsa_pub = find_by_id(CKO_PUBLIC_KEY, rsa_id);
  bytes cipher, plain;
  // Encryption uses the public key and is done before the counters are cleared, so only decryption
  // is counted, and it takes exactly one ASYM_EN_DECRYPT exchange.
  ASSERT_EQ(crypt(true, {CKM_RSA_PKCS, nullptr, 0}, rsa_pub, text_of("one exchange"), cipher), CKR_OK);
  token->clear_counters();
  ASSERT_EQ(crypt(false, {CKM_RSA_PKCS, nullptr, 0}, find_by_id(CKO_PRIVATE_KEY, rsa_id), cipher, plain), CKR_OK);
  EXPECT_EQ(token->exchanges(), 1u);
  EXPECT_EQ(token->exchanges(card_ins::ASYM_EN_DECRYPT), 1u);
}

}  // namespace
}  // namespace vt::test
