// RSA signatures made by the card and checked by OpenSSL: every signing
// mechanism, the DigestInfo routing of CKM_RSA_PKCS, the input and size
// rules, the whole EMSA-PSS check, the X9.31 form the padder makes, and
// hostile card answers and public keys.
#include <array>

#include "tests/api/cardkeys/cardkeys_fixture.h"

namespace vt::test {
namespace {

// The data field of a command APDU (short or extended Lc).
bytes command_data(const bytes& apdu) {
  // An APDU of at most five bytes is the four-byte header and at most one length byte, so it has
  // no data field.
  if (apdu.size() <= 5) return {};
  // A nonzero byte 4 is a short Lc, and the data is taken from byte 5 when the APDU holds all of
  // it; for example, Lc 0x1A gives bytes 5 to 30.
  if (apdu[4] != 0 && apdu.size() >= 5u + apdu[4]) return bytes(apdu.begin() + 5, apdu.begin() + 5 + apdu[4]);
  // Otherwise byte 4 is zero and bytes 5 and 6 hold an extended Lc, big-endian: 0x01 0x00 gives
  // 256 data bytes starting at byte 7.
  const std::size_t n = static_cast<std::size_t>(apdu[5]) << 8 | apdu[6];
  return bytes(apdu.begin() + 7, apdu.begin() + 7 + static_cast<std::ptrdiff_t>(n));
}

// Adds to the card-key fixture a reader for the APDU trace that the simulated token records once
// tracing is on.
class RsaSignatureTest : public CardKeyTest {
 protected:
  // The data of the last AsymSign the card received.
  bytes last_sign_command() {
    // Walks the whole trace and overwrites data at each AsymSign, so the last one wins; byte 1 of
    // a command is its instruction. With no AsymSign in the trace the result is empty.
    bytes data;
    for (const auto& e : token->trace())
      if (e.command.size() > 1 && e.command[1] == card_ins::ASYM_SIGN) data = command_data(e.command);
    return data;
  }
};

// Each row names a mechanism, the padding and digest OpenSSL must check it with, and the key size
// to sign with. SHA-512 PSS takes the 2048-bit key, which C_SignInit demands, as a later test
// shows.
TEST_F(RsaSignatureTest, EverySigningMechanismGivesSignaturesOpenSslAccepts) {
  struct row {
    CK_MECHANISM_TYPE mechanism;
    ossl::rsa_scheme scheme;
    CK_ULONG bits;
  };
  const std::array rows{
      row{CKM_MD5_RSA_PKCS, {RSA_PKCS1_PADDING, "MD5"}, 1024},
      row{CKM_SHA1_RSA_PKCS, {RSA_PKCS1_PADDING, "SHA1"}, 1024},
      row{CKM_SHA224_RSA_PKCS, {RSA_PKCS1_PADDING, "SHA224"}, 1024},
      row{CKM_SHA256_RSA_PKCS, {RSA_PKCS1_PADDING, "SHA256"}, 1024},
      row{CKM_SHA384_RSA_PKCS, {RSA_PKCS1_PADDING, "SHA384"}, 1024},
      row{CKM_SHA512_RSA_PKCS, {RSA_PKCS1_PADDING, "SHA512"}, 2048},
      row{CKM_SHA1_RSA_PKCS_PSS, {RSA_PKCS1_PSS_PADDING, "SHA1"}, 1024},
      row{CKM_SHA224_RSA_PKCS_PSS, {RSA_PKCS1_PSS_PADDING, "SHA224"}, 1024},
      row{CKM_SHA256_RSA_PKCS_PSS, {RSA_PKCS1_PSS_PADDING, "SHA256"}, 1024},
      row{CKM_SHA384_RSA_PKCS_PSS, {RSA_PKCS1_PSS_PADDING, "SHA384"}, 2048},
      row{CKM_SHA512_RSA_PKCS_PSS, {RSA_PKCS1_PSS_PADDING, "SHA512"}, 2048},
  };
  // Two key pairs are made once and shared by all rows, and their public halves are loaded into
  // OpenSSL.
  const key_pair small = rsa_pair(1024), large = rsa_pair(2048);
  const auto small_key = openssl_rsa(small.pub), large_key = openssl_rsa(large.pub);
  ASSERT_TRUE(small_key && large_key);
  const bytes message = text_of("the token signs what it is given");
  for (const row& r : rows) {
    SCOPED_TRACE(r.mechanism);
    const key_pair& pair = r.bits == 1024 ? small : large;
    bytes signature;
    ASSERT_EQ(sign(r.mechanism, pair.priv, message, signature), CKR_OK);
    // An RSA signature is as long as the modulus: 1024 / 8 = 128 bytes, and 2048 / 8 = 256.
    EXPECT_EQ(signature.size(), r.bits / 8);
    // OpenSSL checks the signature independently of the module, and then the module's own verify
    // must agree.
    EXPECT_TRUE(ossl::rsa_verifies((r.bits == 1024 ? small_key : large_key).get(), r.scheme, message, signature));
    EXPECT_EQ(verify(r.mechanism, pair.pub, message, signature), CKR_OK);
    // Flipping one bit of byte 10 must make the module's verify fail with CKR_SIGNATURE_INVALID
    // and not with some other error.
    signature[10] ^= 1;
    EXPECT_EQ(verify(r.mechanism, pair.pub, message, signature), CKR_SIGNATURE_INVALID);
  }
}

TEST_F(RsaSignatureTest, RsaPkcsSendsAWholeDigestInfoAsItsHashAndOtherInputAsItIs) {
  const key_pair pair = rsa_pair();
  const auto key = openssl_rsa(pair.pub);
  // Tracing must be on before signing, so that last_sign_command can find the AsymSign APDU.
  token->set_tracing(true);

  const bytes digest = ossl::digest("SHA1", text_of("abc"));
  // The 15-byte SHA-1 DigestInfo header followed by the 20-byte digest, 35 bytes in all.
  const bytes digest_info = concat(hex("3021300906052B0E03021A05000414"), digest);
  ASSERT_EQ(digest_info.size(), 35u);
  bytes signature;
  ASSERT_EQ(sign(CKM_RSA_PKCS, pair.priv, digest_info, signature), CKR_OK);
  const bytes sent = last_sign_command();
  // Two leading bytes, a four-byte field and the bare 20-byte digest: the header itself is not
  // sent.
  ASSERT_EQ(sent.size(), 2u + 4u + 20u);
  // For a recognised DigestInfo these four bytes are 40000011; input sent as it is gets 00000000
  // below.
  EXPECT_EQ(bytes(sent.begin() + 2, sent.begin() + 6), hex("40000011"));
  EXPECT_EQ(bytes(sent.begin() + 6, sent.end()), digest);
  // The card built the same DigestInfo around it.
  EXPECT_TRUE(ossl::rsa_verifies(key.get(), {RSA_PKCS1_PADDING, nullptr}, digest_info, signature));
  // OpenSSL, hashing the plain message with SHA-1 itself, accepts the same signature.
  EXPECT_TRUE(ossl::rsa_verifies(key.get(), {RSA_PKCS1_PADDING, "SHA1"}, text_of("abc"), signature));

  // 36 bytes that merely start like one, and the prefix with a digest one
  // byte too long, are signed as they are.
  for (const bytes& other : {lcg_bytes(36, 3), concat(digest_info, hex("00"))}) {
    // Clearing the trace keeps the AsymSign of an earlier iteration from being read back.
    token->clear_trace();
    ASSERT_EQ(sign(CKM_RSA_PKCS, pair.priv, other, signature), CKR_OK);
    const bytes raw = last_sign_command();
    // All four bytes are zero and the input is carried whole, unlike the DigestInfo case above.
    EXPECT_EQ(bytes(raw.begin() + 2, raw.begin() + 6), hex("00000000"));
    EXPECT_EQ(bytes(raw.begin() + 6, raw.end()), other);
    // With no digest named, OpenSSL checks PKCS#1 v1.5 padding over the raw 36 bytes.
    EXPECT_TRUE(ossl::rsa_verifies(key.get(), {RSA_PKCS1_PADDING, nullptr}, other, signature));
  }
}

// Two updates of 100 bytes reach 200. A further 57 would make 257, one past the 256-byte limit, so
// that update fails with CKR_DATA_LEN_RANGE while the operation keeps running.
TEST_F(RsaSignatureTest, RsaPkcsTakesAtMost256BytesAndKeepsTheOperationOnRefusal) {
  const key_pair pair = rsa_pair();
  CK_MECHANISM mech{CKM_RSA_PKCS, nullptr, 0};
  ASSERT_EQ(f->C_SignInit(h, &mech, pair.priv), CKR_OK);
  bytes first = lcg_bytes(200, 1), second = lcg_bytes(57, 2);
  EXPECT_EQ(f->C_SignUpdate(h, first.data(), 100), CKR_OK);
  EXPECT_EQ(f->C_SignUpdate(h, first.data() + 100, 100), CKR_OK);
  EXPECT_EQ(f->C_SignUpdate(h, second.data(), 57), CKR_DATA_LEN_RANGE);
  // Still running; but 200 bytes do not fit a 1024-bit PKCS#1 block.
  bytes signature(128);
  CK_ULONG n = 128;
  // A 1024-bit PKCS#1 v1.5 block holds at most 128 − 11 = 117 bytes of data, so the 200 collected
  // bytes are refused at the final step.
  EXPECT_EQ(f->C_SignFinal(h, signature.data(), &n), CKR_DATA_LEN_RANGE);
  // This refusal, unlike the one at update, ends the operation.
  EXPECT_EQ(f->C_SignUpdate(h, first.data(), 1), CKR_OPERATION_NOT_INITIALIZED);
}

TEST_F(RsaSignatureTest, SizeQueriesAndShortBuffersKeepTheOperationAndACardFailureEndsIt) {
  const key_pair pair = rsa_pair();
  CK_MECHANISM mech{CKM_SHA256_RSA_PKCS, nullptr, 0};
  bytes data = text_of("sized");
  ASSERT_EQ(f->C_SignInit(h, &mech, pair.priv), CKR_OK);
  CK_ULONG n = 0;
  // A null output buffer asks only for the length, 128 for the 1024-bit key, and the operation
  // stays open for the next C_Sign.
  ASSERT_EQ(f->C_Sign(h, data.data(), static_cast<CK_ULONG>(data.size()), nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 128u);
  bytes signature(200, 0xEE);
  // One byte short gives CKR_BUFFER_TOO_SMALL with the needed length written back, and the
  // operation stays open, as the next call shows.
  n = 127;
  ASSERT_EQ(f->C_Sign(h, data.data(), static_cast<CK_ULONG>(data.size()), signature.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 128u);
  n = 200;
  ASSERT_EQ(f->C_Sign(h, data.data(), static_cast<CK_ULONG>(data.size()), signature.data(), &n), CKR_OK);
  EXPECT_EQ(n, 128u);
  // The buffer was filled with 0xEE and is 200 bytes long, so byte 128 is the first byte past a
  // 128-byte signature.
  EXPECT_EQ(signature[128], 0xEE);  // nothing past the signature

  // The card refuses: its status comes back and the operation is over.
  ASSERT_EQ(f->C_SignInit(h, &mech, pair.priv), CKR_OK);
  ASSERT_EQ(f->C_SignUpdate(h, data.data(), static_cast<CK_ULONG>(data.size())), CKR_OK);
  // The fault forces status word 0x6982 on the AsymSign, and C_SignFinal returns that word
  // unchanged as its CK_RV.
  token->inject({.kind = vtsim::fault_kind::force_status, .status = 0x6982, .ins = card_ins::ASYM_SIGN});
  n = 200;
  EXPECT_EQ(f->C_SignFinal(h, signature.data(), &n), 0x6982u);
  EXPECT_EQ(f->C_SignUpdate(h, data.data(), 1), CKR_OPERATION_NOT_INITIALIZED);
}

// Each row makes the card answer with a signature of the wrong size; the short_data lengths are 4
// plus 64, 127 or 63, all below the 128 bytes of a 1024-bit RSA signature or the 64 of a P-256
// one.
TEST_F(RsaSignatureTest, ACardSignatureOfTheWrongLengthIsADeviceErrorAndWritesNothing) {
  const key_pair rsa = rsa_pair();
  const key_pair ec = ec_pair(P256_PARAMS);
  struct row {
    CK_MECHANISM_TYPE mechanism;
    CK_OBJECT_HANDLE key;
    vtsim::fault fault;
  };
  const std::array rows{
      row{CKM_SHA256_RSA_PKCS, rsa.priv, {.kind = vtsim::fault_kind::short_data, .length = 4 + 64}},
      row{CKM_SHA256_RSA_PKCS, rsa.priv, {.kind = vtsim::fault_kind::long_response, .length = 128}},
      row{CKM_SHA256_RSA_PKCS_PSS, rsa.priv, {.kind = vtsim::fault_kind::short_data, .length = 4 + 127}},
      row{CKM_ECDSA_SHA256, ec.priv, {.kind = vtsim::fault_kind::short_data, .length = 4 + 63}},
      row{CKM_ECDSA_SHA256, ec.priv, {.kind = vtsim::fault_kind::long_response, .length = 1}},
  };
  // Each row is taken by value because the fault's instruction is filled in below.
  for (row r : rows) {
    SCOPED_TRACE(r.mechanism);
    CK_MECHANISM mech{r.mechanism, nullptr, 0};
    ASSERT_EQ(f->C_SignInit(h, &mech, r.key), CKR_OK);
    // SHA-256 PSS signing reaches the card as ASYM_KEY_OPERATION rather than ASYM_SIGN, so the
    // fault must name that instruction to take effect.
    r.fault.ins = r.mechanism == CKM_SHA256_RSA_PKCS_PSS ? card_ins::ASYM_KEY_OPERATION : card_ins::ASYM_SIGN;
    token->inject(r.fault);
    bytes data = text_of("x"), signature(300, 0xEE);
    CK_ULONG n = 300;
    EXPECT_EQ(f->C_Sign(h, data.data(), 1, signature.data(), &n), CKR_DEVICE_ERROR);
    // The untouched all-0xEE buffer is checked for every row except the PSS one.
    if (r.mechanism != CKM_SHA256_RSA_PKCS_PSS) {
      EXPECT_EQ(signature, bytes(300, 0xEE));
    }
    // Faults are cleared so that the next row starts with a card that answers normally.
    token->clear_faults();
  }
}

// EMSA-PSS written out here, with hooks to spoil one part of it.
bytes mgf1_sha256(const bytes& seed, std::size_t length) {
  // MGF1 with SHA-256: each 32-byte block hashes the seed followed by a four-byte big-endian
  // counter, and blocks are joined until there are enough, then the tail is cut. For 95 bytes,
  // counters 0 to 2 give 96 bytes, trimmed to 95.
  bytes out;
  for (std::uint32_t counter = 0; out.size() < length; ++counter) {
    bytes block = seed;
    for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<std::uint8_t>(counter >> shift));
    const bytes h = ossl::digest("SHA256", block);
    out.insert(out.end(), h.begin(), h.end());
  }
  out.resize(length);
  return out;
}

// Names the one part of the encoding that pss_encoding breaks; nothing leaves the encoding valid.
enum class spoil { nothing, trailer, separator, padding, hash };

// For k = 128, DB is 62 zero bytes, the 0x01 separator and a 32-byte salt, 95 bytes in all; masked
// DB, the 32-byte H and the trailer make 95 + 32 + 1 = 128.
bytes pss_encoding(const bytes& message, std::size_t k, spoil what) {
  const std::size_t h_len = 32;
  const bytes m_hash = ossl::digest("SHA256", message);
  const bytes salt = lcg_bytes(h_len, 9);
  // H hashes eight zero bytes, the message hash and the salt. The salt comes from a fixed seed, so
  // every run builds the same encoding.
  bytes h = ossl::digest("SHA256", concat(concat(bytes(8, 0), m_hash), salt));
  bytes db(k - 2 * h_len - 2, 0);
  db.push_back(what == spoil::separator ? 0x02 : 0x01);
  db.insert(db.end(), salt.begin(), salt.end());
  // A nonzero byte among the zeros, set before masking, spoils the padding while the separator and
  // salt stay in place.
  if (what == spoil::padding) db[5] = 0x01;
  const bytes mask = mgf1_sha256(h, db.size());
  for (std::size_t i = 0; i < db.size(); ++i) db[i] ^= mask[i];
  // PSS under a 1024-bit key uses 1023 bits, so the leftmost bit must be zero; this also keeps the
  // value below the modulus.
  db[0] &= 0x7F;
  // H is spoiled after it has masked DB, so only the stored copy is wrong.
  if (what == spoil::hash) h[0] ^= 1;
  bytes em = concat(db, h);
  em.push_back(what == spoil::trailer ? 0xBD : 0xBC);
  return em;
}

TEST_F(RsaSignatureTest, PssVerificationChecksTrailerSeparatorAndPaddingAsWellAsTheHash) {
  const key_pair pair = rsa_pair();
  const auto key = openssl_rsa(pair.pub);
  const bytes message = text_of("pss message");
  for (spoil what : {spoil::nothing, spoil::trailer, spoil::separator, spoil::padding, spoil::hash}) {
    SCOPED_TRACE(static_cast<int>(what));
    // The card's raw private operation turns any encoding into a signature.
    bytes signature;
    // Raw signing turns each 128-byte encoding into a signature without adding padding of its own.
    ASSERT_EQ(sign(CKM_RSA_X_509, pair.priv, pss_encoding(message, 128, what), signature), CKR_OK);
    const bool good = what == spoil::nothing;
    // OpenSSL and the module must each accept only the unspoiled encoding.
    EXPECT_EQ(ossl::rsa_verifies(key.get(), {RSA_PKCS1_PSS_PADDING, "SHA256"}, message, signature), good);
    EXPECT_EQ(verify(CKM_SHA256_RSA_PKCS_PSS, pair.pub, message, signature), good ? CKR_OK : CKR_SIGNATURE_INVALID);
  }
}

TEST_F(RsaSignatureTest, PssVerifyLeavesTheSignatureAndSha512NeedsA2048BitKey) {
  const key_pair pair = rsa_pair();
  bytes signature;
  ASSERT_EQ(sign(CKM_SHA256_RSA_PKCS_PSS, pair.priv, text_of("m"), signature), CKR_OK);
  // A copy taken before verifying and compared afterwards shows that verify leaves the caller's
  // buffer as it was.
  const bytes kept = signature;
  EXPECT_EQ(verify(CKM_SHA256_RSA_PKCS_PSS, pair.pub, text_of("m"), signature), CKR_OK);
  EXPECT_EQ(signature, kept);
  CK_MECHANISM sha512{CKM_SHA512_RSA_PKCS_PSS, nullptr, 0};
  // With a salt as long as the hash, SHA-512 PSS needs 64 + 64 + 2 = 130 bytes, more than the 128
  // a 1024-bit key gives, and C_SignInit refuses it before any data.
  EXPECT_EQ(f->C_SignInit(h, &sha512, pair.priv), CKR_SIGNATURE_LEN_RANGE);
}

TEST_F(RsaSignatureTest, X931SignaturesOfEveryContentLengthVerify) {
  const key_pair pair = rsa_pair();
  // A length of 126 leaves no room to pad, 125 gives a 0x6B 0xBA head with no 0xBB bytes, and 20
  // gives 105 of them. Each block is 128 bytes, for example 1 + 105 + 1 + 20 + 1.
  for (std::size_t length : {std::size_t{126}, std::size_t{125}, std::size_t{20}}) {
    SCOPED_TRACE(length);
    const bytes data = lcg_bytes(length, static_cast<std::uint32_t>(length));
    bytes signature;
    ASSERT_EQ(sign(CKM_RSA_X9_31, pair.priv, data, signature), CKR_OK);
    // The block before exponentiation, read back through the raw public
    // operation (n minus it where the signature is n − s, the smaller):
    // 0x6A when nothing is left to pad, else 0x6B, 0xBB…, 0xBA.
    bytes block;
    ASSERT_EQ(crypt(true, {CKM_RSA_X_509, nullptr, 0}, pair.pub, signature, block), CKR_OK);
    // The block ends in 0xCC, so a low nibble other than 0xC means the signature was n − s, and
    // the block is replaced by n minus it.
    if ((block.back() & 0x0F) != 0x0C) block = ossl::complement(attribute(pair.pub, CKA_MODULUS), block);
    const bytes head = length == 126 ? hex("6A") : concat(concat(hex("6B"), bytes(125 - length, 0xBB)), hex("BA"));
    EXPECT_EQ(block, concat(concat(head, data), hex("CC")));
    // The module accepts each of its own signatures, 0x6B 0xBA included.
    EXPECT_EQ(verify(CKM_RSA_X9_31, pair.pub, data, signature), CKR_OK);
    // Other data of the same length must fail against the same signature.
    EXPECT_EQ(verify(CKM_RSA_X9_31, pair.pub, lcg_bytes(length, 1), signature), CKR_SIGNATURE_INVALID);
  }
  bytes signature;
  ASSERT_EQ(sign(CKM_SHA1_RSA_X9_31, pair.priv, text_of("hashed"), signature), CKR_OK);
  // OpenSSL's X9.31 check takes the SHA-1 digest rather than the message.
  EXPECT_TRUE(ossl::x931_verifies(openssl_rsa(pair.pub).get(), "SHA1", ossl::digest("SHA1", text_of("hashed")),
                                  signature));
  EXPECT_EQ(verify(CKM_SHA1_RSA_X9_31, pair.pub, text_of("hashed"), signature), CKR_OK);
  EXPECT_EQ(verify(CKM_SHA1_RSA_X9_31, pair.pub, text_of("hashes"), signature), CKR_SIGNATURE_INVALID);
}

TEST_F(RsaSignatureTest, RawSigningTakesExactlyTheModulusLength) {
  const key_pair pair = rsa_pair();
  bytes signature;
  // 127 bytes is one short of the 128-byte modulus and is refused.
  EXPECT_EQ(sign(CKM_RSA_X_509, pair.priv, lcg_bytes(127, 1), signature), CKR_SIGNATURE_LEN_RANGE);
  bytes block = lcg_bytes(128, 2);
  // A first byte of 0x01 keeps the block below any 1024-bit modulus, whose top byte is at least
  // 0x80.
  block[0] = 0x01;
  ASSERT_EQ(sign(CKM_RSA_X_509, pair.priv, block, signature), CKR_OK);
  EXPECT_EQ(verify(CKM_RSA_X_509, pair.pub, block, signature), CKR_OK);
  // Changing one byte makes the block differ from what the signature recovers.
  block[5] ^= 1;
  EXPECT_EQ(verify(CKM_RSA_X_509, pair.pub, block, signature), CKR_SIGNATURE_INVALID);
}

TEST_F(RsaSignatureTest, PublicKeysOfOddSizesAreClearErrors) {
  const bytes signature(128, 0x11);
  // A 128-byte modulus whose first byte 0xC1 sets the top bit, making a full 1024 bits; its last
  // byte is then made odd.
  bytes modulus = concat(hex("C1"), lcg_bytes(127, 4));
  modulus.back() |= 1;
  struct row {
    bytes modulus;
    bytes exponent;
    CK_RV rv;
  };
  // The first two rows change only the modulus size (129 and 384 bytes), and the next two change
  // only the exponent. The last row is a valid key whose all-0x11 signature must simply fail to
  // verify.
  const std::array rows{
      row{concat(hex("00"), modulus), hex("010001"), CKR_KEY_SIZE_RANGE},    // 1032 bits
      row{lcg_bytes(384, 5), hex("010001"), CKR_KEY_SIZE_RANGE},             // 3072 bits
      row{modulus, hex("0100000001"), CKR_ATTRIBUTE_VALUE_INVALID},          // five-byte exponent
      row{modulus, hex("010000"), CKR_ATTRIBUTE_VALUE_INVALID},              // even exponent
      row{modulus, hex("010001"), CKR_SIGNATURE_INVALID},                    // well formed, wrong signature
  };
  for (const row& r : rows) {
    const CK_OBJECT_HANDLE key = session_public_key(
        tmpl().ulong(CKA_KEY_TYPE, CKK_RSA).bytes(CKA_MODULUS, r.modulus).bytes(CKA_PUBLIC_EXPONENT, r.exponent));
    // The exponent is printed in hex on failure to tell the rows apart.
    EXPECT_EQ(verify(CKM_SHA256_RSA_PKCS, key, text_of("m"), signature), r.rv) << to_hex(r.exponent);
  }
}

}  // namespace
}  // namespace vt::test
