// Every command of the card's command set, through the module's managers,
// against the simulated token; results are checked by their effect on the
// card (files read back, signatures verified in software, ciphertexts
// compared), not only by the status word.
#include <gtest/gtest.h>

#include <mbedtls/bignum.h>
#include <mbedtls/md.h>
#include <mbedtls/rsa.h>
#include <mbedtls/sha256.h>

#include "card_fixture.h"
#include "cardos/aes_key_wrap.h"
#include "cardos/card_algorithms.h"
#include "cardos/card_crypto.h"
#include "cardos/strong_random.h"
#include "cardos/zcosapi_configuremgr.h"
#include "cardos/zcosapi_keypairmgr.h"
#include "cardos/zcosapi_sessionkeymgr.h"

namespace vt::test {
namespace {

// Class byte and instruction of the last command the card received.
std::pair<std::uint8_t, std::uint8_t> last_header(const std::vector<bytes>& sent) {
  if (sent.empty()) return {0, 0};
  return {sent.back()[0], sent.back()[1]};
}

class FormattedCard : public CardTest {
 protected:
  void SetUp() override {
    CardTest::SetUp();
    ASSERT_NO_FATAL_FAILURE(format_token());
    // root and mscp directories, then work inside mscp with the user logged in.
    std::uint32_t tries = 99;
    ASSERT_EQ(verify_pin(dev, 2, USER_PIN, tries), CARD_OK);
    zcosapi_filemgr files(dev);
    ASSERT_EQ(files.CreateDirectory("root", 0x2000, 0x11, 0x11), CARD_OK);
    file_info_record info;
    ASSERT_EQ(files.SelectByPath(bytes{0x3F, 0x00, 0x20, 0x00}, info), CARD_OK);
    ASSERT_EQ(files.CreateDirectory("mscp", 0x4000, 0xFF, 0xFF), CARD_OK);
    ASSERT_EQ(files.SelectByPath(bytes{0x3F, 0x00, 0x20, 0x00, 0x40, 0x00}, info), CARD_OK);
    token->set_tracing(true);
  }
};

TEST_F(FormattedCard, DeviceCommands) {
  std::array<std::uint8_t, 8> health{};
  EXPECT_EQ(zcosapi_devmgr(dev).GetHealthStatus(health), CARD_OK);

  // "FormatDevice" went out wrapped during the fixture; "SecureMessageKAS" in
  // both its forms is the agreement itself.
  token->clear_trace();
  ASSERT_EQ(open_secure_channel(dev), CARD_OK);
  const auto kas = sent();
  ASSERT_EQ(kas.size(), 2u);
  EXPECT_EQ(bytes(kas[0].begin(), kas[0].begin() + 4), hex("80110000"));
  EXPECT_EQ(bytes(kas[1].begin(), kas[1].begin() + 4), hex("80110100"));

  // "EnableDisableCD" keeps class F0 even with the flag set.
  sm_flag = 1;
  EXPECT_EQ(enable_disable_cd(dev, 1), CARD_OK);
  EXPECT_EQ(last_header(sent()), std::make_pair(std::uint8_t{0xF0}, std::uint8_t{0x40}));
  sm_flag = 0;
  EXPECT_EQ(zcosapi_configuremgr(dev).EnableDisableCD(0), CARD_OK);
}

TEST_F(FormattedCard, FileCommands) {
  zcosapi_filemgr files(dev);
  ASSERT_EQ(create_file(dev, 0, 0x0101, 2500, "bigfile", 0xFF, 0x11, 0), CARD_OK);
  EXPECT_EQ(files.CreateFile(0, 0x0101, 10, "bigfile", 0xFF, 0x11, 0), SW_FILE_EXISTS);

  bytes content(2500);
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i * 7);
  for (std::size_t at = 0; at < content.size(); at += FILE_PIECE_MAX) {
    const auto piece = std::span(content).subspan(at, std::min(FILE_PIECE_MAX, content.size() - at));
    ASSERT_EQ(update_file(dev, "bigfile", static_cast<std::uint32_t>(at), piece, at == 0 ? 1 : 0), CARD_OK);
  }
  token->clear_trace();
  bytes back(2500);
  for (std::size_t at = 0; at < back.size(); at += FILE_PIECE_MAX) {
    const auto want = static_cast<std::uint32_t>(std::min(FILE_PIECE_MAX, back.size() - at));
    std::size_t got = 0;
    ASSERT_EQ(files.ReadBinary("bigfile", static_cast<std::uint32_t>(at), want, std::span(back).subspan(at), got),
              CARD_OK);
    ASSERT_EQ(got, want);
  }
  EXPECT_EQ(back, content);
  EXPECT_EQ(token->exchanges(0x44), 3u);

  // "UpdateBinary" at an offset (mode 0) changes only those bytes.
  ASSERT_EQ(files.UpdateBinary("bigfile", 1030, hex("A1A2A3"), 0), CARD_OK);
  std::array<std::uint8_t, 8> window{};
  std::size_t got = 0;
  ASSERT_EQ(files.ReadBinary("bigfile", 1028, 8, window, got), CARD_OK);
  EXPECT_EQ(bytes(window.begin(), window.end()),
            concat(concat(bytes{content[1028], content[1029]}, hex("A1A2A3")),
                   bytes{content[1033], content[1034], content[1035]}));

  // "SelectFile" by name, of the master file and by path.
  file_info_record info;
  ASSERT_EQ(files.SelectByName("bigfile", info), CARD_OK);
  EXPECT_EQ(info.kind(), FILE_KIND_FILE);
  EXPECT_EQ(info.identifier(), 0x0101);
  EXPECT_EQ(info.size(), 2500);
  ASSERT_EQ(files.SelectMF(info), CARD_OK);
  EXPECT_EQ(info.kind(), FILE_KIND_DIRECTORY);
  EXPECT_EQ(info.identifier(), 0x3F00);
  ASSERT_EQ(files.SelectByPath(bytes{0x3F, 0x00, 0x20, 0x00, 0x40, 0x00}, info), CARD_OK);
  EXPECT_EQ(info.name(), "mscp");

  // "DeleteFile" by name and by identifier.
  ASSERT_EQ(files.DeleteByName("bigfile"), CARD_OK);
  EXPECT_EQ(files.SelectByName("bigfile", info), SW_FILE_NOT_FOUND);
  ASSERT_EQ(create_file(dev, 0, 0x0102, 4, "small", 0xFF, 0xFF, 0), CARD_OK);
  ASSERT_EQ(delete_file_by_id(dev, 0x0102), CARD_OK);
  EXPECT_EQ(files.DeleteById(0x0102), SW_FILE_NOT_FOUND);
  ASSERT_EQ(create_directory(dev, "sub", 0x0200, 0xFF, 0xFF), CARD_OK);

  // The file list item names every file present, two bytes each.
  std::array<std::uint8_t, 2048> list{};
  std::size_t len = 0;
  ASSERT_EQ(files.GetData(0x0106, list, len), CARD_OK);
  EXPECT_EQ(len % 2, 0u);
  std::array<std::uint8_t, 128> token_info{};
  ASSERT_EQ(files.GetData(0x0101, token_info, len), CARD_OK);
  EXPECT_EQ(std::string(token_info.begin() + 96, token_info.begin() + 112), token->serial());

  // "PubData" writes the label that item 0x0101 shows.
  const std::string label = "relabelled";
  ASSERT_EQ(files.PubData(as_bytes(label)), CARD_OK);
  ASSERT_EQ(files.GetData(0x0101, token_info, len), CARD_OK);
  EXPECT_EQ(std::string(token_info.begin() + 64, token_info.begin() + 64 + static_cast<std::ptrdiff_t>(label.size())),
            label);
}

TEST_F(FormattedCard, PinCommands) {
  zcosapi_pinmgr pins(dev);
  std::array<std::uint8_t, 16> challenge{};
  std::size_t len = 0;
  ASSERT_EQ(pins.GetChallenge(challenge, len), CARD_OK);
  EXPECT_EQ(len, 16u);

  // "VerifyPIN" with a proof that is not the PIN's.
  std::array<std::uint8_t, 16> bogus{};
  ASSERT_EQ(pins.GetChallenge(challenge, len), CARD_OK);
  EXPECT_EQ(pins.VerifyPIN(2, bogus), 0x63C0u | (USER_TRIES - 1));

  pin_info_record info;
  ASSERT_EQ(pins.GetPINInfo(2, info), CARD_OK);
  EXPECT_EQ(info.remaining_tries(), USER_TRIES - 1);

  std::array<std::uint32_t, 16> ids{};
  std::array<std::uint8_t, 16> states{};
  std::size_t count = 0;
  ASSERT_EQ(pins.ListPINs(0, ids, states, count), CARD_OK);
  EXPECT_GE(count, 2u);

  // "ExternalAuth", "ChangePIN", "UnblockPIN" and "UnLoadPIN" run inside the
  // sequences; here each once, the flag down again afterwards.
  ASSERT_EQ(authenticate_device(dev, 3), CARD_OK);
  std::uint32_t tries = 0;
  ASSERT_EQ(change_pin(dev, 2, USER_PIN, "changed-pin-1", tries), CARD_OK);
  EXPECT_EQ(sm_flag.load(), 0);
  ASSERT_EQ(unblock_pin(dev, SO_PIN, "unblocked-pin-2", tries), CARD_OK);
  ASSERT_EQ(verify_pin(dev, 1, SO_PIN, tries), CARD_OK);
  ASSERT_EQ(authenticate_device(dev, 3), CARD_OK);
  ASSERT_EQ(set_user_pin(dev, "unloaded-pin-3"), CARD_OK);
  EXPECT_EQ(sm_flag.load(), 0);
  ASSERT_EQ(verify_pin(dev, 2, "unloaded-pin-3", tries), CARD_OK);

  // "ClearSecureState" drops what was verified: a user-only file is closed again.
  ASSERT_EQ(create_file(dev, 0, 0x0103, 4, "userfile", 0x11, 0x11, 0), CARD_OK);
  ASSERT_EQ(update_file(dev, "userfile", 0, hex("01020304"), 1), CARD_OK);
  ASSERT_EQ(pins.ClearSecureState(), CARD_OK);
  std::array<std::uint8_t, 4> buf{};
  EXPECT_EQ(zcosapi_filemgr(dev).ReadBinary("userfile", 0, 4, buf, len), SW_SECURITY_NOT_SATISFIED);
}

// --- key pairs -------------------------------------------------------------

struct rsa_key {
  mbedtls_rsa_context ctx;
  rsa_key() { mbedtls_rsa_init(&ctx, MBEDTLS_RSA_PKCS_V15, 0); }
  ~rsa_key() { mbedtls_rsa_free(&ctx); }
  rsa_key(const rsa_key&) = delete;
  rsa_key& operator=(const rsa_key&) = delete;
};

// An RSA public key from an exported 264-byte blob (modulus at 4, exponent at 260).
void load_public(rsa_key& key, std::span<const std::uint8_t> blob, unsigned bits) {
  const std::size_t k = bits / 8;
  ASSERT_EQ(mbedtls_rsa_import_raw(&key.ctx, blob.data() + 4 + 256 - k, k, nullptr, 0, nullptr, 0, nullptr, 0,
                                   blob.data() + 260, 4),
            0);
  ASSERT_EQ(mbedtls_rsa_complete(&key.ctx), 0);
}

class KeyPairs : public FormattedCard {
 protected:
  void create_key_files(std::uint16_t pub, std::uint16_t pri) {
    ASSERT_EQ(create_file(dev, 0x20, pub, 0, "", 0xFF, 0x11, 0x11), CARD_OK);
    ASSERT_EQ(create_file(dev, 0x30, pri, 0, "", 0x00, 0x11, 0x11), CARD_OK);
  }

  // Signs a SHA-256 digest with the card's key in `pri` and checks it with
  // the public key exported from `pub`.
  void sign_and_verify(std::uint16_t pub, std::uint16_t pri, unsigned bits) {
    zcosapi_keypairmgr keys(dev);
    std::array<std::uint8_t, 264> blob{};
    std::size_t blob_len = 0;
    std::uint32_t alg = 0;
    ASSERT_EQ(keys.AsymExportPub(pub, alg, blob, blob_len), CARD_OK);
    ASSERT_EQ(blob_len, 264u);
    EXPECT_EQ(alg, bits == 2048 ? ALG_RSA_2048 : ALG_RSA_1024);
    EXPECT_EQ(blob[0] | (blob[1] << 8), static_cast<int>(bits));  // little-endian again

    rsa_key pk;
    load_public(pk, blob, bits);
    std::array<std::uint8_t, 32> digest{};
    const std::string msg = "message to sign";
    ASSERT_EQ(sha256(as_bytes(msg), digest), 0);
    std::array<std::uint8_t, 512> sig{};
    std::size_t sig_len = 0;
    std::uint32_t value = 0;
    ASSERT_EQ(keys.AsymSign(pri, ALG_SHA256, digest, value, sig, sig_len), CARD_OK);
    ASSERT_EQ(sig_len, bits / 8);
    EXPECT_EQ(mbedtls_rsa_pkcs1_verify(&pk.ctx, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, MBEDTLS_MD_SHA256, 32,
                                       digest.data(), sig.data()),
              0);

    // A raw private operation undone by the public one.
    bytes m(bits / 8, 0x11);
    m[0] = 0x00;
    std::array<std::uint8_t, 512> out{};
    std::size_t out_len = 0;
    ASSERT_EQ(keys.AsymKeyOperation(pri, m, value, out, out_len), CARD_OK);
    ASSERT_EQ(out_len, bits / 8);
    std::array<std::uint8_t, 512> back{};
    ASSERT_EQ(mbedtls_rsa_public(&pk.ctx, out.data(), back.data()), 0);
    EXPECT_EQ(bytes(back.begin(), back.begin() + static_cast<std::ptrdiff_t>(out_len)), m);

    // PKCS#1 v1.5 encryption in software, decryption by the card.
    const std::string secret = "session secret";
    std::array<std::uint8_t, 512> ct{};
    ASSERT_EQ(mbedtls_rsa_pkcs1_encrypt(&pk.ctx, strong_random_callback, nullptr, MBEDTLS_RSA_PUBLIC, secret.size(),
                                        reinterpret_cast<const unsigned char*>(secret.data()), ct.data()),
              0);
    ASSERT_EQ(keys.AsymEnDecrypt(pri, std::span(ct).first(bits / 8), value, out, out_len), CARD_OK);
    EXPECT_EQ(std::string(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(out_len)), secret);
  }
};

TEST_F(KeyPairs, GeneratedRsaKeySignsAndDecrypts) {
  create_key_files(0x4103, 0x4203);
  ASSERT_EQ(zcosapi_keypairmgr(dev).AsymGenKeypair(0x4103, 0x4203, ALG_RSA_2048, 3), CARD_OK);
  sign_and_verify(0x4103, 0x4203, 2048);
}

TEST_F(KeyPairs, ImportedRsaKeyIsTheOneUsed) {
  rsa_key key;
  ASSERT_EQ(mbedtls_rsa_gen_key(&key.ctx, strong_random_callback, nullptr, 1024, 65537), 0);
  const unsigned bits = 1024;

  // The library's blobs: bit length little-endian, numbers right-aligned.
  bytes pub(264, 0), pri(904, 0);
  pub[0] = pri[0] = static_cast<std::uint8_t>(bits);
  pub[1] = pri[1] = static_cast<std::uint8_t>(bits >> 8);
  ASSERT_EQ(mbedtls_mpi_write_binary(&key.ctx.N, pub.data() + 4, 256), 0);
  ASSERT_EQ(mbedtls_mpi_write_binary(&key.ctx.E, pub.data() + 260, 4), 0);
  ASSERT_EQ(mbedtls_mpi_write_binary(&key.ctx.D, pri.data() + 4, 256), 0);
  std::size_t at = 260;
  for (const mbedtls_mpi* v : {&key.ctx.P, &key.ctx.Q, &key.ctx.DP, &key.ctx.DQ, &key.ctx.QP}) {
    ASSERT_EQ(mbedtls_mpi_write_binary(v, pri.data() + at, 128), 0);
    at += 128;
  }
  std::reverse(pri.begin(), pri.begin() + 4);  // the wrapped record holds it high byte first

  create_key_files(0x4400, 0x4500);
  zcosapi_keypairmgr keys(dev);
  ASSERT_EQ(keys.AsymImportPub(0x4400, ALG_RSA_1024, 3, pub), CARD_OK);
  std::array<std::uint8_t, 32> kek{};
  std::size_t kek_len = 0;
  ASSERT_EQ(agree_session_key(dev, ALG_AES256_ECB, kek, kek_len), CARD_OK);
  ASSERT_EQ(kek_len, 32u);
  bytes wrapped(pri.size() + 8);
  ASSERT_EQ(aes_key_wrap(kek, pri, wrapped), 0);
  // "AsymImportPri" with the wrapped private blob.
  ASSERT_EQ(import_private_key(dev, 0x4500, 0x4400, ALG_RSA_1024, 3, wrapped), CARD_OK);

  sign_and_verify(0x4400, 0x4500, bits);
  // The card's public key is the imported one.
  std::array<std::uint8_t, 264> exported{};
  std::size_t len = 0;
  std::uint32_t alg = 0;
  ASSERT_EQ(keys.AsymExportPub(0x4400, alg, exported, len), CARD_OK);
  EXPECT_EQ(bytes(exported.begin(), exported.end()), pub);
}

TEST_F(KeyPairs, EllipticCurveKeyExportsItsPoint) {
  create_key_files(0x4101, 0x4201);
  zcosapi_keypairmgr keys(dev);
  ASSERT_EQ(keys.AsymGenKeypair(0x4101, 0x4201, ALG_EC_256, 3), CARD_OK);
  std::array<std::uint8_t, 264> blob{};
  std::size_t len = 0;
  std::uint32_t alg = 0;
  ASSERT_EQ(keys.AsymExportPub(0x4101, alg, blob, len), CARD_OK);
  EXPECT_EQ(alg, ALG_EC_256);
  EXPECT_EQ(len, 144u);
  EXPECT_EQ(blob[0] | (blob[1] << 8), 256);
}

// --- session keys ------------------------------------------------------------

TEST_F(FormattedCard, SessionKeyCommands) {
  // A transport key agreed with the card ("SessionKeyKAS" with the card's key,
  // then with the host's), a host AES-128 key wrapped under it
  // and imported into card key slot 2, then the card's cipher checked
  // against software AES.
  std::array<std::uint8_t, 32> transport{};
  std::size_t len = 0;
  ASSERT_EQ(agree_session_key(dev, ALG_AES256_CBC, transport, len), CARD_OK);
  ASSERT_EQ(len, 32u);

  const bytes host_key = hex("000102030405060708090A0B0C0D0E0F");
  bytes wrapped(host_key.size() + 8);
  ASSERT_EQ(aes_key_wrap(transport, host_key, wrapped), 0);
  zcosapi_sessionkeymgr sk(dev);
  ASSERT_EQ(sk.GenSessionKey(2, ALG_AES128_ECB), CARD_OK);
  ASSERT_EQ(sk.SymImportSessionKey(2, ALG_AES128_ECB, wrapped), CARD_OK);

  const bytes plain = hex("00112233445566778899AABBCCDDEEFF 00112233445566778899AABBCCDDEEFF");
  const bytes expected = hex("69C4E0D86A7B0430D8CDB78070B4C55A 69C4E0D86A7B0430D8CDB78070B4C55A");
  std::array<std::uint8_t, 64> out{};
  ASSERT_EQ(sk.SymCryptInit(2, 0, {}), CARD_OK);  // whole blocks, no padding
  ASSERT_EQ(sk.SymEncryptUpdate(std::span(plain).first(16), out, len), CARD_OK);
  bytes cipher(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
  ASSERT_EQ(sk.SymEncryptFinal(std::span(plain).subspan(16), out, len), CARD_OK);
  cipher.insert(cipher.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
  EXPECT_EQ(cipher, expected);

  ASSERT_EQ(sk.SymCryptInit(2, 0, {}), CARD_OK);
  ASSERT_EQ(sk.SymDecryptUpdate(expected, out, len), CARD_OK);
  bytes decrypted(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
  ASSERT_EQ(sk.SymDecryptFinal({}, out, len), CARD_OK);
  decrypted.insert(decrypted.end(), out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len));
  EXPECT_EQ(decrypted, plain);

  // The cipher commands never go wrapped, whatever the flag.
  sm_flag = 1;
  EXPECT_EQ(zcosapi_sessionkeymgr(dev).SymCryptInit(2, 1, hex("00000000000000000000000000000000")), CARD_OK);
  EXPECT_EQ(last_header(sent()), std::make_pair(std::uint8_t{0x80}, std::uint8_t{0x63}));
  sm_flag = 0;

  // "SaveSession" keeps slot 2's key as stored key 0; "LoadSession" puts it
  // into slot 3, which then encrypts the same way.
  ASSERT_EQ(sk.SaveSession(2, 0), CARD_OK);
  ASSERT_EQ(load_session(dev, 3, 0), CARD_OK);
  ASSERT_EQ(sk.SymCryptInit(3, 0, {}), CARD_OK);
  ASSERT_EQ(sk.SymEncryptFinal(std::span(plain).first(16), out, len), CARD_OK);
  EXPECT_EQ(bytes(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(len)), bytes(expected.begin(), expected.begin() + 16));
  EXPECT_EQ(sk.LoadSession(4, 9), 0x6A88u);  // nothing stored there
}

}  // namespace
}  // namespace vt::test
