#pragma once
// A formatted simulated token with the user logged in on a read-write
// session, and the calls the card-key tests make: key pairs generated on the
// token, attribute values, single-part signing, verification and ciphering.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pkcs11/common/pkcs11_vendor.h"
#include "tests/api/slots/sim_fixture.h"
#include "tests/card/objstore/attribute_template.h"
#include "tests/support/crypto_reference.h"
#include "tests/support/test_bytes.h"

namespace vt::test {

inline bytes text_of(std::string_view s) { return bytes(s.begin(), s.end()); }

inline const bytes P256_PARAMS = hex("06082A8648CE3D030107");
inline const bytes P521_PARAMS = hex("06052B81040023");
inline const bytes P384_PARAMS = hex("06052B81040022");

// Instruction bytes of the key-pair and session-key commands.
namespace card_ins {
inline constexpr std::uint8_t ASYM_GEN_KEYPAIR = 0x81;
inline constexpr std::uint8_t ASYM_EXPORT_PUB = 0x84;
inline constexpr std::uint8_t ASYM_EN_DECRYPT = 0x87;
inline constexpr std::uint8_t ASYM_KEY_OPERATION = 0x88;
inline constexpr std::uint8_t ASYM_SIGN = 0x89;
}  // namespace card_ins

struct key_pair {
  CK_OBJECT_HANDLE pub = CK_INVALID_HANDLE;
  CK_OBJECT_HANDLE priv = CK_INVALID_HANDLE;
};

class CardKeyTest : public FormattedTokenTest {
 protected:
  void SetUp() override {
    FormattedTokenTest::SetUp();
    h = open(slot);
    ASSERT_EQ(login(h, CKU_USER, USER_PIN), CKR_OK);
  }

  CK_RV generate(CK_MECHANISM_TYPE mechanism, tmpl pub, tmpl priv, key_pair& out) {
    CK_MECHANISM mech{mechanism, nullptr, 0};
    return f->C_GenerateKeyPair(h, &mech, pub.data(), pub.size(), priv.data(), priv.size(), &out.pub, &out.priv);
  }
  static tmpl private_template() { return tmpl().flag(CKA_TOKEN, true).flag(CKA_SIGN, true).flag(CKA_DECRYPT, true); }

  key_pair rsa_pair(CK_ULONG bits = 1024) {
    key_pair out;
    EXPECT_EQ(generate(CKM_RSA_PKCS_KEY_PAIR_GEN, tmpl().flag(CKA_TOKEN, true).ulong(CKA_MODULUS_BITS, bits),
                       private_template(), out),
              CKR_OK);
    return out;
  }
  key_pair ec_pair(const bytes& params) {
    key_pair out;
    EXPECT_EQ(generate(CKM_EC_KEY_PAIR_GEN, tmpl().flag(CKA_TOKEN, true).bytes(CKA_EC_PARAMS, params),
                       tmpl().flag(CKA_TOKEN, true).flag(CKA_SIGN, true), out),
              CKR_OK);
    return out;
  }

  // One attribute's value; empty when the module gives none.
  bytes attribute(CK_OBJECT_HANDLE object, CK_ATTRIBUTE_TYPE type) {
    CK_ATTRIBUTE a{type, nullptr, 0};
    if (f->C_GetAttributeValue(h, object, &a, 1) != CKR_OK) return {};
    bytes value(a.ulValueLen);
    a.pValue = value.data();
    EXPECT_EQ(f->C_GetAttributeValue(h, object, &a, 1), CKR_OK);
    return value;
  }

  // CKA_EC_POINT, which the module gives as a DER OCTET STRING, unwrapped:
  // the point 04 ‖ X ‖ Y.
  bytes ec_point(CK_OBJECT_HANDLE object) {
    const bytes der = attribute(object, CKA_EC_POINT);
    const std::size_t header = der.size() > 0x81 ? 3 : 2;
    const bool wrapped = der.size() > header && der[0] == 0x04 && der.back() != 0 &&
                         der[header - 1] == der.size() - header && (header == 2 || der[1] == 0x81);
    EXPECT_TRUE(wrapped) << to_hex(der);
    return wrapped ? bytes(der.begin() + static_cast<std::ptrdiff_t>(header), der.end()) : bytes{};
  }

  ossl::pkey openssl_rsa(CK_OBJECT_HANDLE pub) {
    return ossl::rsa_public(attribute(pub, CKA_MODULUS), attribute(pub, CKA_PUBLIC_EXPONENT));
  }

  // C_SignInit, a size query, then C_Sign into a buffer of that size.
  CK_RV sign(CK_MECHANISM mech, CK_OBJECT_HANDLE key, const bytes& data, bytes& signature) {
    if (CK_RV rv = f->C_SignInit(h, &mech, key); rv != CKR_OK) return rv;
    auto* in = const_cast<CK_BYTE*>(data.data());
    CK_ULONG n = 0;
    if (CK_RV rv = f->C_Sign(h, in, static_cast<CK_ULONG>(data.size()), nullptr, &n); rv != CKR_OK) return rv;
    signature.assign(n, 0);
    const CK_RV rv = f->C_Sign(h, in, static_cast<CK_ULONG>(data.size()), signature.data(), &n);
    signature.resize(rv == CKR_OK ? n : 0);
    return rv;
  }
  CK_RV sign(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const bytes& data, bytes& signature) {
    return sign(CK_MECHANISM{type, nullptr, 0}, key, data, signature);
  }

  CK_RV verify(CK_MECHANISM mech, CK_OBJECT_HANDLE key, const bytes& data, const bytes& signature) {
    if (CK_RV rv = f->C_VerifyInit(h, &mech, key); rv != CKR_OK) return rv;
    return f->C_Verify(h, const_cast<CK_BYTE*>(data.data()), static_cast<CK_ULONG>(data.size()),
                       const_cast<CK_BYTE*>(signature.data()), static_cast<CK_ULONG>(signature.size()));
  }
  CK_RV verify(CK_MECHANISM_TYPE type, CK_OBJECT_HANDLE key, const bytes& data, const bytes& signature) {
    return verify(CK_MECHANISM{type, nullptr, 0}, key, data, signature);
  }

  // Single-part encryption or decryption into a buffer of the queried size.
  CK_RV crypt(bool encrypting, CK_MECHANISM mech, CK_OBJECT_HANDLE key, const bytes& in, bytes& out) {
    return crypt_in_one(f, h, encrypting, mech, key, in, out);
  }

  // A session public key object (nothing written to the card).
  CK_OBJECT_HANDLE session_public_key(tmpl t) {
    t.ulong(CKA_CLASS, CKO_PUBLIC_KEY).flag(CKA_TOKEN, false).flag(CKA_VERIFY, true).flag(CKA_ENCRYPT, true);
    CK_OBJECT_HANDLE object = CK_INVALID_HANDLE;
    EXPECT_EQ(f->C_CreateObject(h, t.data(), t.size(), &object), CKR_OK);
    return object;
  }

  CK_SESSION_HANDLE h = 0;
};

}  // namespace vt::test
