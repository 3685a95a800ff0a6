// pkcs11_bluekey_symetric_ctx with a block-cipher descriptor, on a simulated
// card: a key whose value the module holds is imported wrapped into session
// key 2, a key made on the card is loaded back from its card key number, and
// the data crosses in pieces of at most 1024 bytes. The crypto reference
// gives the expected ciphertexts.
#include <gtest/gtest.h>

#include <memory>

#include "card_fixture.h"
#include "cardos/session_key_sequences.h"
#include "pkcs11/common/pkcs11_vendor.h"
#include "pkcs11/mechanisms/pkcs11_bluekey_symetric_ctx.h"
#include "pkcs11/mechanisms/pkcs11_card_keys.h"
#include "pkcs11/mechanisms/pkcs11_mechanism_host.h"
#include "pkcs11/objects/pkcs11_object.h"
#include "tests/support/crypto_reference.h"

namespace vt::test {
namespace {

// Instruction bytes, matched against the second byte of each traced command and passed to
// token->exchanges() to count how often the card saw each command.
constexpr std::uint8_t SESSION_KEY_KAS = 0x12;
constexpr std::uint8_t LOAD_SESSION = 0x19;
constexpr std::uint8_t SYM_ENCRYPT_UPDATE = 0x64;
constexpr std::uint8_t SYM_ENCRYPT_FINAL = 0x65;

// The token as the context sees it: only the card connection is used.
struct card_host final : pkcs11_mechanism_host, pkcs11_card_keys {
  explicit card_host(device_base* d) : device(d) {}
  device_base* device;

  CK_RV read_fips_mode(bool& on) override {
    on = false;
    return CKR_OK;
  }
  CK_RV generate_random(std::span<CK_BYTE> out) override {
    std::fill(out.begin(), out.end(), CK_BYTE{0x42});
    return CKR_OK;
  }
  pkcs11_card_keys* card_keys() override { return this; }
  CK_RV locate(const pkcs11_object&, card_key_place&) override { return CKR_FUNCTION_NOT_SUPPORTED; }
  CK_RV locate_or_create(const pkcs11_object&, card_key_place&) override { return CKR_FUNCTION_NOT_SUPPORTED; }
  CK_RV complete(pkcs11_object&) override { return CKR_OK; }
  CK_RV private_operation(private_op, const card_key_place&, std::uint32_t, std::span<const std::uint8_t>,
                          std::span<std::uint8_t>, std::size_t&) override {
    return CKR_FUNCTION_NOT_SUPPORTED;
  }
  bool holds_key(const card_key_place&) override { return true; }
  CK_RV generate_pair(const card_key_place&, std::uint32_t) override { return CKR_FUNCTION_NOT_SUPPORTED; }
  CK_RV export_public(const card_key_place&, std::uint32_t&, std::span<std::uint8_t>, std::size_t&) override {
    return CKR_FUNCTION_NOT_SUPPORTED;
  }
  void discard_pair(const pkcs11_object&) override {}
  void discard_container_if_empty(const pkcs11_object&) override {}
  CK_RV card_device(device_base*& out) override {
    out = device;
    return CKR_OK;
  }
};

// With a value, the key's bytes live in the module and must be imported into the card. With
// std::nullopt there is no CKA_VALUE, so the key is located on the card through `record`, stored
// as CKA_SECRET_SLOT. `length` is in bytes, so 32 pairs with AES-256 in the reference.
std::shared_ptr<pkcs11_object> secret_key(std::optional<bytes> value, CK_ULONG length, CK_ULONG record) {
  auto key = std::make_shared<pkcs11_object>();
  key->select_class(CKO_SECRET_KEY);
  key->set_ulong(CKA_CLASS, CKO_SECRET_KEY);
  key->set_flag(CKA_TOKEN, true);
  key->set_ulong(CKA_VALUE_LEN, length);
  key->set_ulong(CKA_SECRET_SLOT, record);
  if (value) key->set_attribute(CKA_VALUE, value->data(), static_cast<CK_ULONG>(value->size()));
  return key;
}

class CardCipherTest : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    // Transport keys kept from earlier tests are dropped, so the agreement counts in each test
    // start from zero.
    forget_transport_keys();
    format_token();
    // Tracing is on so the tests can inspect every command sent, in order.
    token->set_tracing(true);
  }

  // Single-part through a context of `type` (parameter: the IV).
  CK_RV single(CK_MECHANISM_TYPE type, bool encrypting, std::shared_ptr<pkcs11_object> key, bytes iv, const bytes& in,
               bytes& out) {
    // ECB passes no IV, so the parameter pointer is null rather than pointing into an empty
    // vector.
    CK_MECHANISM mech{type, iv.empty() ? nullptr : iv.data(), static_cast<CK_ULONG>(iv.size())};
    pkcs11_bluekey_symetric_ctx ctx(mech, std::move(key), &host);
    if (CK_RV rv = encrypting ? ctx.encrypt_init() : ctx.decrypt_init(); rv != CKR_OK) return rv;
    CK_ULONG n = 0;
    auto call = [&](CK_BYTE* o, CK_ULONG* len) {
      return encrypting ? ctx.encrypt(in.data(), static_cast<CK_ULONG>(in.size()), o, len)
                        : ctx.decrypt(in.data(), static_cast<CK_ULONG>(in.size()), o, len);
    };
    // The first call has no output buffer and only learns the length. The second fills `out`. If
    // the second call fails, `out` is emptied so no stale bytes are compared.
    if (CK_RV rv = call(nullptr, &n); rv != CKR_OK) return rv;
    out.assign(n, 0);
    const CK_RV rv = call(out.data(), &n);
    out.resize(rv == CKR_OK ? n : 0);
    return rv;
  }

  // The host is built before SetUp has a device. Each test sets host.device = dev before building
  // a context; until then card_device would hand out null.
  card_host host{nullptr};
};

TEST_F(CardCipherTest, AHeldValueIsImportedAndDataCrossesIn1024BytePieces) {
  host.device = dev;
  // 3000 plaintext bytes cross as 1024 + 1024 + 952. That is three update or final commands, each
  // within the bound of 1024 data bytes plus the fixed command overhead.
  const bytes value = lcg_bytes(32, 1), iv = lcg_bytes(16, 2), plain = lcg_bytes(3000, 3);
  const auto key = secret_key(value, 32, 0);
  bytes cipher;
  ASSERT_EQ(single(CKM_AES_CBC_PAD, true, key, iv, plain, cipher), CKR_OK);
  EXPECT_EQ(cipher, ossl::cipher_encrypt("AES-256-CBC", value, iv, plain));
  std::size_t pieces = 0;
  for (const auto& e : token->trace()) {
    // Commands too short to carry an instruction byte, and all other instructions, are skipped.
    if (e.command.size() < 2 || (e.command[1] != SYM_ENCRYPT_UPDATE && e.command[1] != SYM_ENCRYPT_FINAL)) continue;
    ++pieces;
    EXPECT_LE(e.command.size(), 7u + 1024u + 2u);
  }
  EXPECT_EQ(pieces, 3u);
  bytes back;
  ASSERT_EQ(single(CKM_AES_CBC_PAD, false, key, iv, cipher, back), CKR_OK);
  EXPECT_EQ(back, plain);
  // AES-128 in ECB, whole blocks.
  const auto short_key = secret_key(lcg_bytes(16, 4), 16, 0);
  ASSERT_EQ(single(CKM_AES_ECB, true, short_key, {}, lcg_bytes(64, 5), cipher), CKR_OK);
  bytes expected = ossl::cipher_encrypt("AES-128-ECB", lcg_bytes(16, 4), {}, lcg_bytes(64, 5));
  // The reference pads a 64-byte input to 80 bytes, so only its first 64 bytes are compared.
  expected.resize(64);  // the reference pads; the card's ECB does not
  EXPECT_EQ(cipher, expected);
}

TEST_F(CardCipherTest, TheTransportKeyIsAgreedOnceAndAgainAfterTheCardForgotIt) {
  host.device = dev;
  const auto key = secret_key(lcg_bytes(16, 1), 16, 0);
  bytes out;
  ASSERT_EQ(single(CKM_AES_ECB, true, key, {}, bytes(16, 0), out), CKR_OK);
  // The first context agrees the transport key in two exchanges. The second reuses it, so the
  // count stays at 2. After the card is reset and reconnected it has forgotten the key, and a new
  // agreement brings the count to 4.
  EXPECT_EQ(token->exchanges(SESSION_KEY_KAS), 2u);
  ASSERT_EQ(single(CKM_AES_ECB, true, key, {}, bytes(16, 0), out), CKR_OK);
  EXPECT_EQ(token->exchanges(SESSION_KEY_KAS), 2u);
  token->reset();
  ASSERT_EQ(dev->connect(), SCARD_S_SUCCESS);
  ASSERT_EQ(single(CKM_AES_ECB, true, key, {}, bytes(16, 0), out), CKR_OK);
  EXPECT_EQ(token->exchanges(SESSION_KEY_KAS), 4u);
}

TEST_F(CardCipherTest, AKeyMadeOnTheCardStaysThereAndCiphersInParts) {
  host.device = dev;
  // There is no value, so generate_key must create the key on the card under record 4, and
  // CKA_VALUE stays absent afterwards.
  const auto key = secret_key(std::nullopt, 32, 4);
  {
    CK_MECHANISM gen{CKM_GENERIC_SECRET_KEY_GEN, nullptr, 0};
    pkcs11_bluekey_symetric_ctx ctx(gen, key, &host);
    ASSERT_EQ(ctx.generate_key(), CKR_OK);
    EXPECT_FALSE(key->has_attribute(CKA_VALUE));
    // The generic mechanism has no cipher to run.
    EXPECT_EQ(ctx.encrypt_init(), CKR_MECHANISM_INVALID);
  }
  const bytes iv = lcg_bytes(16, 7), plain = lcg_bytes(2512, 8);
  CK_MECHANISM mech{CKM_AES_CBC, const_cast<CK_BYTE*>(iv.data()), 16};
  bytes cipher;
  {
    pkcs11_bluekey_symetric_ctx ctx(mech, key, &host);
    ASSERT_EQ(ctx.encrypt_init(), CKR_OK);
    EXPECT_EQ(token->exchanges(LOAD_SESSION), 1u);  // from card key number 4 + 3
    std::size_t at = 0;
    // The pieces add up to 2512 bytes, which is 157 blocks. Traced: 5 bytes give no output and
    // stay buffered; 5 + 1100 gives 1104 bytes with 1 left over; 1 + 1407 gives 1408 bytes. The 32
    // spare bytes in each output buffer leave room for the bytes carried over.
    for (std::size_t step : {std::size_t{5}, std::size_t{1100}, std::size_t{1407}}) {
      bytes part(step + 32);
      CK_ULONG n = static_cast<CK_ULONG>(part.size());
      ASSERT_EQ(ctx.encrypt_update(plain.data() + at, static_cast<CK_ULONG>(step), part.data(), &n), CKR_OK);
      EXPECT_EQ(n % 16, 0u);
      cipher.insert(cipher.end(), part.begin(), part.begin() + n);
      at += step;
    }
    CK_ULONG n = 16;
    bytes last(16);
    // Nothing is left buffered, so the final call writes 0 bytes.
    EXPECT_EQ(ctx.encrypt_final(last.data(), &n), CKR_OK);  // a whole number of blocks
    EXPECT_EQ(n, 0u);
  }
  // CBC without padding keeps the ciphertext exactly as long as the plaintext.
  ASSERT_EQ(cipher.size(), plain.size());
  EXPECT_NE(cipher, plain);
  bytes back;
  // A new context loads the key from the card again to decrypt.
  ASSERT_EQ(single(CKM_AES_CBC, false, key, iv, cipher, back), CKR_OK);
  EXPECT_EQ(back, plain);
}

}  // namespace
}  // namespace vt::test
