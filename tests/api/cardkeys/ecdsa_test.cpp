// ECDSA on P-256 and P-521: signatures by the card checked by OpenSSL, the
// size rules, CKA_EC_POINT given out DER-wrapped and taken in either form,
// and hostile public keys.
#include <array>

#include "tests/api/cardkeys/cardkeys_fixture.h"

namespace vt::test {
namespace {

// Takes CardKeyTest as it stands, so every test starts with the user logged in on the read-write
// session h.
class EcdsaTest : public CardKeyTest {};

// Builds the DER OCTET STRING around a raw point: tag 04, then the length in one byte, with the
// long-form marker 81 in front from 128 bytes on. A P-256 point of 65 bytes becomes 04 41 ‖ point,
// 67 bytes; a P-521 point of 133 bytes becomes 04 81 85 ‖ point, 136 bytes.
bytes der_wrapped(const bytes& point) {
  bytes out{0x04};
  // DER short-form lengths stop at 127, so the 133-byte P-521 point needs the 81 prefix and the
  // 65-byte P-256 point does not.
  if (point.size() >= 0x80) out.push_back(0x81);
  out.push_back(static_cast<std::uint8_t>(point.size()));
  return concat(out, point);
}

// For each curve the card makes a key pair and signs with each ECDSA mechanism; OpenSSL and the
// token must both accept the signature, and both must refuse it once a single bit is flipped.
TEST_F(EcdsaTest, SignaturesOnBothCurvesVerifyWithOpenSsl) {
  struct curve {
    const bytes* params;
    const char* name;
    // The signature length r ‖ s, twice the field size: 2 × 32 = 64 for P-256 and 2 × 66 = 132 for
    // P-521.
    std::size_t size;
  };
  struct mechanism {
    CK_MECHANISM_TYPE type;
    const char* digest;
  };
  // A null digest stands for CKM_ECDSA: the input is already the hash, and OpenSSL is told to take
  // it as it is.
  const std::array mechanisms{mechanism{CKM_ECDSA, nullptr}, mechanism{CKM_ECDSA_SHA1, "SHA1"},
                              mechanism{CKM_ECDSA_SHA256, "SHA256"}, mechanism{CKM_ECDSA_SHA384, "SHA384"},
                              mechanism{CKM_ECDSA_SHA512, "SHA512"}};
  for (const curve& c : {curve{&P256_PARAMS, "prime256v1", 64}, curve{&P521_PARAMS, "secp521r1", 132}}) {
    SCOPED_TRACE(c.name);
    const key_pair pair = ec_pair(*c.params);
    const bytes point = ec_point(pair.pub);
    // The unwrapped point is 04 ‖ X ‖ Y, one byte more than a signature: 65 bytes for P-256, 133
    // for P-521.
    ASSERT_EQ(point.size(), 1 + c.size);
    // The private half reports the same point as the public half, in the same DER-wrapped form.
    EXPECT_EQ(attribute(pair.priv, CKA_EC_POINT), der_wrapped(point));
    EXPECT_EQ(attribute(pair.priv, CKA_EC_PARAMS), *c.params);
    const auto key = ossl::ec_public(c.name, point);
    ASSERT_TRUE(key);
    for (const mechanism& mech : mechanisms) {
      SCOPED_TRACE(mech.type);
      // CKM_ECDSA signs its input as the hash.
      const bytes message = mech.digest ? text_of("message for the curve") : ossl::digest("SHA256", text_of("m"));
      bytes signature;
      ASSERT_EQ(sign(mech.type, pair.priv, message, signature), CKR_OK);
      EXPECT_EQ(signature.size(), c.size);
      EXPECT_TRUE(ossl::ecdsa_verifies(key.get(), mech.digest, message, signature));
      EXPECT_EQ(verify(mech.type, pair.pub, message, signature), CKR_OK);
      // Byte 3 lies inside r, so the length stays right and the token must answer
      // CKR_SIGNATURE_INVALID rather than a length error.
      signature[3] ^= 1;
      EXPECT_EQ(verify(mech.type, pair.pub, message, signature), CKR_SIGNATURE_INVALID);
    }
  }
}

// Uses multi-part signing to check the size query, a too-short buffer that leaves the operation
// running, the signature length check of verification and the input limit of CKM_ECDSA.
TEST_F(EcdsaTest, SizeAndInputRules) {
  const key_pair p521 = ec_pair(P521_PARAMS);
  CK_MECHANISM sha256{CKM_ECDSA_SHA256, nullptr, 0};
  bytes data = text_of("sizes");
  ASSERT_EQ(f->C_SignInit(h, &sha256, p521.priv), CKR_OK);
  ASSERT_EQ(f->C_SignUpdate(h, data.data(), static_cast<CK_ULONG>(data.size())), CKR_OK);
  CK_ULONG n = 0;
  ASSERT_EQ(f->C_SignFinal(h, nullptr, &n), CKR_OK);
  EXPECT_EQ(n, 132u);
  bytes signature(132);
  // One byte short of the 132 the query gave; the module must report the size again and keep the
  // operation, which the next C_SignFinal proves by succeeding.
  n = 131;
  EXPECT_EQ(f->C_SignFinal(h, signature.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 132u);
  EXPECT_EQ(f->C_SignFinal(h, signature.data(), &n), CKR_OK);
  EXPECT_EQ(verify(CKM_ECDSA_SHA256, p521.pub, data, signature), CKR_OK);

  const key_pair p256 = ec_pair(P256_PARAMS);
  // A 63-byte signature for a P-256 key, which needs 64, is refused on its length before its
  // contents are checked.
  EXPECT_EQ(verify(CKM_ECDSA_SHA256, p256.pub, data, bytes(63, 1)), CKR_SIGNATURE_LEN_RANGE);

  // CKM_ECDSA holds 256 bytes; one more is refused and the operation goes on.
  CK_MECHANISM raw{CKM_ECDSA, nullptr, 0};
  ASSERT_EQ(f->C_SignInit(h, &raw, p256.priv), CKR_OK);
  bytes input = lcg_bytes(256, 2);
  EXPECT_EQ(f->C_SignUpdate(h, input.data(), 256), CKR_OK);
  EXPECT_EQ(f->C_SignUpdate(h, input.data(), 1), CKR_DATA_LEN_RANGE);
  // The buffer still holds 132 bytes, but n tells the module that only 64 may be written, which is
  // exactly a P-256 signature.
  n = 64;
  ASSERT_EQ(f->C_SignFinal(h, signature.data(), &n), CKR_OK);
  signature.resize(64);
  // OpenSSL checks the signature over the 256 input bytes alone, which shows that the refused
  // 257th byte never joined the input.
  EXPECT_TRUE(ossl::ecdsa_verifies(ossl::ec_public("prime256v1", ec_point(p256.pub)).get(), nullptr,
                                   input, signature));
}

// A session public key built from the card's point must verify the card's signature whether
// CKA_EC_POINT holds the raw point or its DER wrapping.
TEST_F(EcdsaTest, PublicKeysWithARawOrADerWrappedPointBothVerify) {
  for (const bytes* params : {&P256_PARAMS, &P521_PARAMS}) {
    const key_pair pair = ec_pair(*params);
    const bytes point = ec_point(pair.pub);
    bytes signature;
    ASSERT_EQ(sign(CKM_ECDSA_SHA384, pair.priv, text_of("wrapped"), signature), CKR_OK);
    for (const bytes& form : {point, der_wrapped(point)}) {
      // The form's length tells the two cases apart in a failure: 65 or 133 bytes for raw, 67 or
      // 136 for wrapped.
      SCOPED_TRACE(form.size());
      const CK_OBJECT_HANDLE key = session_public_key(
          tmpl().ulong(CKA_KEY_TYPE, CKK_EC).bytes(CKA_EC_PARAMS, *params).bytes(CKA_EC_POINT, form));
      EXPECT_EQ(verify(CKM_ECDSA_SHA384, key, text_of("wrapped"), signature), CKR_OK);
    }
  }
}

// Each row builds a session key that the module accepts at creation; the row's error must come out
// of verify.
TEST_F(EcdsaTest, HostileKeysAreClearErrors) {
  const key_pair pair = ec_pair(P256_PARAMS);
  const bytes point = ec_point(pair.pub);
  bytes signature;
  ASSERT_EQ(sign(CKM_ECDSA_SHA256, pair.priv, text_of("h"), signature), CKR_OK);
  bytes off_curve = point;
  // For P-256 byte 40 lies in Y, which fills bytes 33 to 64, so one flipped bit moves the point
  // off the curve while its length and prefix stay valid.
  off_curve[40] ^= 1;
  struct row {
    bytes params;
    bytes point;
    CK_RV rv;
  };
  const std::array rows{
      row{P256_PARAMS, off_curve, CKR_SIGNATURE_INVALID},
      row{P384_PARAMS, point, CKR_ATTRIBUTE_VALUE_INVALID},                   // a foreign curve
      row{P256_PARAMS, bytes(point.begin(), point.end() - 1), CKR_ATTRIBUTE_VALUE_INVALID},
      row{P256_PARAMS, concat(hex("0442"), point), CKR_ATTRIBUTE_VALUE_INVALID},  // a wrapping that lies
      row{P256_PARAMS, concat(hex("03"), bytes(point.begin() + 1, point.end())), CKR_ATTRIBUTE_VALUE_INVALID},
      row{P521_PARAMS, point, CKR_ATTRIBUTE_VALUE_INVALID},                   // a point of the other curve's size
  };
  for (const row& r : rows) {
    const CK_OBJECT_HANDLE key =
        session_public_key(tmpl().ulong(CKA_KEY_TYPE, CKK_EC).bytes(CKA_EC_PARAMS, r.params).bytes(CKA_EC_POINT, r.point));
    // The signature is given the length its row's curve needs, 132 for P-521 and 64 otherwise, so
    // that no length error can answer for the key.
    const std::size_t size = r.params == P521_PARAMS ? 132 : 64;
    signature.resize(size);
    // The first eight hex digits, the point's first four bytes, are enough to tell which row
    // failed.
    EXPECT_EQ(verify(CKM_ECDSA_SHA256, key, text_of("h"), signature), r.rv) << to_hex(r.point).substr(0, 8);
  }

  // A private key made in the session, of a foreign curve, stands for no key
  // pair of the card: refused when signing starts, before any card command.
  tmpl foreign;
  foreign.ulong(CKA_CLASS, CKO_PRIVATE_KEY).ulong(CKA_KEY_TYPE, CKK_EC).flag(CKA_TOKEN, false).flag(CKA_SIGN, true)
      .bytes(CKA_EC_PARAMS, P384_PARAMS).bytes(CKA_VALUE, lcg_bytes(48, 3));
  CK_OBJECT_HANDLE p384 = 0;
  ASSERT_EQ(f->C_CreateObject(h, foreign.data(), foreign.size(), &p384), CKR_OK);
  // The counters are cleared only after the object exists, so the count below measures the signing
  // attempt alone.
  token->clear_counters();
  EXPECT_EQ(sign(CKM_ECDSA_SHA256, p384, text_of("h"), signature), CKR_KEY_FUNCTION_NOT_PERMITTED);
  EXPECT_EQ(token->exchanges(), 0u);

  key_pair none;
  // The card refuses to generate a P-384 pair as well, with the same error as the P-384
  // verification key above.
  EXPECT_EQ(generate(CKM_EC_KEY_PAIR_GEN, tmpl().flag(CKA_TOKEN, true).bytes(CKA_EC_PARAMS, P384_PARAMS),
                     tmpl().flag(CKA_TOKEN, true), none),
            CKR_ATTRIBUTE_VALUE_INVALID);
}

}  // namespace
}  // namespace vt::test
