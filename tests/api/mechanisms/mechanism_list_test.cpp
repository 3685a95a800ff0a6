// The mechanism list as applications read it: every mechanism it names
// does each function its C_GetMechanismInfo flags claim, on the token's own
// keys, and refuses every function they do not claim.
#include <array>
#include <cstring>
#include <optional>
#include <set>

#include "tests/api/mechanisms/mechanism_fixture.h"

namespace vt::test {
namespace {

TEST_F(MechanismTest, MechanismListAndInfoWithoutCardContact) {
  // Counters are cleared first, so zero exchanges at the end shows that the list and the info come
  // without contacting the card.
  token->clear_counters();
  CK_ULONG n = 0;
  ASSERT_EQ(f->C_GetMechanismList(slot, nullptr, &n), CKR_OK);
  ASSERT_EQ(n, 62u);
  // One entry short of the 62: the call is refused with CKR_BUFFER_TOO_SMALL, and n is set back to
  // the 62 needed.
  std::vector<CK_MECHANISM_TYPE> list(n - 1);
  n = static_cast<CK_ULONG>(list.size());
  EXPECT_EQ(f->C_GetMechanismList(slot, list.data(), &n), CKR_BUFFER_TOO_SMALL);
  EXPECT_EQ(n, 62u);
  list.resize(62);
  ASSERT_EQ(f->C_GetMechanismList(slot, list.data(), &n), CKR_OK);
  EXPECT_EQ(list.front(), CKM_RSA_PKCS_KEY_PAIR_GEN);
  EXPECT_EQ(list.back(), CKM_ECDSA_SHA512);
  // Putting the list in a set shows that no mechanism is listed twice.
  const std::set<CK_MECHANISM_TYPE> listed(list.begin(), list.end());
  EXPECT_EQ(listed.size(), list.size());
  for (CK_MECHANISM_TYPE t : {CKM_RSA_PKCS_OAEP, CKM_RSA_PKCS_PSS, CKM_SHA256_RSA_PKCS_PSS, CKM_SHA224_RSA_PKCS,
                              CKM_SHA224, CKM_SHA384, CKM_SHA512_256, CKM_RC2_CBC_PAD, CKM_SHA384_HMAC})
    EXPECT_TRUE(listed.contains(t)) << t;

  CK_MECHANISM_INFO info{};
  ASSERT_EQ(f->C_GetMechanismInfo(slot, CKM_AES_KEY_GEN, &info), CKR_OK);
  // AES key sizes are counted in bytes: 16 to 32.
  EXPECT_EQ(info.ulMinKeySize, 16u);
  EXPECT_EQ(info.ulMaxKeySize, 32u);
  ASSERT_EQ(f->C_GetMechanismInfo(slot, CKM_RSA_PKCS_PSS, &info), CKR_OK);
  // PSS only signs and verifies; it has no encryption flag.
  EXPECT_EQ(info.flags, CKF_HW | CKF_SIGN | CKF_VERIFY);
  // ECDSA with SHA-224 is refused, though other ECDSA hash variants are listed.
  EXPECT_EQ(f->C_GetMechanismInfo(slot, CKM_ECDSA_SHA224, &info), CKR_MECHANISM_INVALID);
  EXPECT_EQ(token->exchanges(), 0u);

  // slot + 7 names no slot, and both calls say so.
  EXPECT_EQ(f->C_GetMechanismList(slot + 7, nullptr, &n), CKR_SLOT_ID_INVALID);
  EXPECT_EQ(f->C_GetMechanismInfo(slot + 7, CKM_AES_ECB, &info), CKR_SLOT_ID_INVALID);
}

// The keys a mechanism works with, its parameter and its input.
struct recipe {
  CK_OBJECT_HANDLE public_key = CK_INVALID_HANDLE;   // encrypts, verifies, wraps
  CK_OBJECT_HANDLE private_key = CK_INVALID_HANDLE;  // decrypts, signs, unwraps, derives
  // The raw bytes of the mechanism parameter; empty means the mechanism gets none.
  bytes parameter;
  // The input to encrypt, digest, sign or verify.
  bytes data;
};

// Copies an object's bytes as they sit in memory, so that a PKCS#11 parameter struct can travel in
// recipe::parameter. Any pointer inside the struct is copied with it.
template <class T>
bytes bytes_of(const T& value) {
  bytes b(sizeof value);
  std::memcpy(b.data(), &value, sizeof value);
  return b;
}

class MechanismFlagsTest : public MechanismTest {
 protected:
  // Runs the base set-up, then opens a logged-in user session that every key below belongs to: an
  // RSA pair and an EC pair stored on the token, and a session key for each symmetric algorithm.
  // target is the key the wrap checks move.
  void SetUp() override {
    MechanismTest::SetUp();
    open_user_session();
    rsa = pair(tmpl_rsa(), CKM_RSA_PKCS_KEY_PAIR_GEN);
    ec = pair(tmpl_ec(), CKM_EC_KEY_PAIR_GEN);
    aes = session_key(CKM_AES_KEY_GEN, 32);
    des = session_key(CKM_DES_KEY_GEN);
    des3 = session_key(CKM_DES3_KEY_GEN);
    rc2 = session_key(CKM_RC2_KEY_GEN, 16);
    rc4 = session_key(CKM_RC4_KEY_GEN, 16);
    target = session_key(CKM_AES_KEY_GEN, 16);
  }

  // CKA_MODULUS_BITS points at bits, 1024, so RSA works on 128-byte blocks and signatures.
  std::vector<CK_ATTRIBUTE> tmpl_rsa() { return {{CKA_TOKEN, &yes, 1}, {CKA_MODULUS_BITS, &bits, sizeof bits}}; }
  std::vector<CK_ATTRIBUTE> tmpl_ec() {
    return {{CKA_TOKEN, &yes, 1}, {CKA_EC_PARAMS, p256.data(), static_cast<CK_ULONG>(p256.size())}};
  }

  // A pair on the card that may do everything.
  std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE> pair(std::vector<CK_ATTRIBUTE> pub, CK_MECHANISM_TYPE type,
                                                     CK_RV* result = nullptr) {
    // The public key gets encrypt, verify and wrap; the private key gets sign, decrypt, unwrap and
    // derive.
    for (CK_ATTRIBUTE_TYPE t : {CKA_ENCRYPT, CKA_VERIFY, CKA_WRAP}) pub.push_back({t, &yes, 1});
    std::vector<CK_ATTRIBUTE> priv{{CKA_TOKEN, &yes, 1}, {CKA_SIGN, &yes, 1}, {CKA_DECRYPT, &yes, 1},
                                   {CKA_UNWRAP, &yes, 1}, {CKA_DERIVE, &yes, 1}};
    CK_MECHANISM mech{type, nullptr, 0};
    CK_OBJECT_HANDLE p = 0, q = 0;
    const CK_RV rv = f->C_GenerateKeyPair(h, &mech, pub.data(), static_cast<CK_ULONG>(pub.size()), priv.data(),
                                          static_cast<CK_ULONG>(priv.size()), &p, &q);
    // With result given, a failed generation is reported to the caller instead of failing the
    // test. The key-pair check needs this for mechanisms that must refuse.
    if (result != nullptr)
      *result = rv;
    else
      EXPECT_EQ(rv, CKR_OK);
    // first is the public key and second the private key, in the order C_GenerateKeyPair writes
    // them.
    return {p, q};
  }

  std::optional<recipe> recipe_of(CK_MECHANISM_TYPE type) {
    const bytes message = text_bytes("every mechanism on the list");
    const auto pss = [](CK_MECHANISM_TYPE hash, CK_RSA_PKCS_MGF_TYPE mgf) {
      // A salt of 20 bytes for every PSS hash.
      return bytes_of(CK_RSA_PKCS_PSS_PARAMS{hash, mgf, 20});
    };
    switch (type) {
      case CKM_RSA_PKCS:
      case CKM_SHA1_RSA_PKCS: case CKM_SHA224_RSA_PKCS: case CKM_SHA256_RSA_PKCS: case CKM_SHA384_RSA_PKCS:
      case CKM_SHA512_RSA_PKCS: case CKM_MD5_RSA_PKCS: case CKM_RSA_X9_31: case CKM_SHA1_RSA_X9_31:
        return recipe{rsa.first, rsa.second, {}, message};
      case CKM_RSA_X_509: {
        // A raw RSA block the size of the 1024-bit modulus. Its first byte is zeroed so the number
        // stays below the modulus, whose top bit is set.
        bytes block = lcg_bytes(128, 4);
        block[0] = 0;
        return recipe{rsa.first, rsa.second, {}, block};
      }
      case CKM_RSA_PKCS_OAEP:
        return recipe{rsa.first, rsa.second,
                      bytes_of(CK_RSA_PKCS_OAEP_PARAMS{CKM_SHA256, CKG_MGF1_SHA256, CKZ_DATA_SPECIFIED, nullptr, 0}),
                      message};
      case CKM_RSA_PKCS_PSS:
        // Plain PSS and ECDSA sign a digest they are given, so their input is the SHA-256 of the
        // message. The combined mechanisms hash the message themselves.
        return recipe{rsa.first, rsa.second, pss(CKM_SHA256, CKG_MGF1_SHA256), digest(CKM_SHA256, message)};
      case CKM_SHA1_RSA_PKCS_PSS: return recipe{rsa.first, rsa.second, pss(CKM_SHA_1, CKG_MGF1_SHA1), message};
      case CKM_SHA224_RSA_PKCS_PSS: return recipe{rsa.first, rsa.second, pss(CKM_SHA224, CKG_MGF1_SHA224), message};
      case CKM_SHA256_RSA_PKCS_PSS: return recipe{rsa.first, rsa.second, pss(CKM_SHA256, CKG_MGF1_SHA256), message};
      case CKM_SHA384_RSA_PKCS_PSS: return recipe{rsa.first, rsa.second, pss(CKM_SHA384, CKG_MGF1_SHA384), message};
      case CKM_SHA512_RSA_PKCS_PSS: return recipe{rsa.first, rsa.second, pss(CKM_SHA512, CKG_MGF1_SHA512), message};
      case CKM_ECDSA: return recipe{ec.first, ec.second, {}, digest(CKM_SHA256, message)};
      case CKM_ECDSA_SHA1: case CKM_ECDSA_SHA256: case CKM_ECDSA_SHA384: case CKM_ECDSA_SHA512:
        return recipe{ec.first, ec.second, {}, message};
      // Generation mechanisms need no input. Their keys serve only the refusal checks, which try
      // other functions with them.
      case CKM_RSA_PKCS_KEY_PAIR_GEN: case CKM_RSA_X9_31_KEY_PAIR_GEN: return recipe{rsa.first, rsa.second, {}, {}};
      case CKM_EC_KEY_PAIR_GEN: return recipe{ec.first, ec.second, {}, {}};
      case CKM_MD5: case CKM_SHA_1: case CKM_SHA224: case CKM_SHA256: case CKM_SHA384: case CKM_SHA512:
      case CKM_SHA512_224: case CKM_SHA512_256:
      case CKM_MD5_HMAC: case CKM_SHA_1_HMAC: case CKM_SHA256_HMAC: case CKM_SHA384_HMAC: case CKM_SHA512_HMAC:
      case CKM_MD5_KEY_DERIVATION: case CKM_SHA1_KEY_DERIVATION: case CKM_SHA256_KEY_DERIVATION:
      case CKM_SHA384_KEY_DERIVATION: case CKM_SHA512_KEY_DERIVATION:
      case CKM_AES_KEY_GEN: case CKM_GENERIC_SECRET_KEY_GEN:
        // Digests, HMACs, key derivations and secret-key generators all take the message and the
        // 32-byte AES key.
        return recipe{aes, aes, {}, message};
      // ECB and CBC without padding get whole blocks, two of AES's 16 bytes. The padding
      // mechanisms take the message as it is.
      case CKM_AES_ECB: return recipe{aes, aes, {}, lcg_bytes(32, 1)};
      case CKM_AES_CBC: return recipe{aes, aes, lcg_bytes(16, 2), lcg_bytes(32, 1)};
      case CKM_AES_CBC_PAD: return recipe{aes, aes, lcg_bytes(16, 2), message};
      // DES and DES3 use 8-byte blocks: 16 bytes of input, and 8-byte IVs for CBC.
      case CKM_DES_KEY_GEN: case CKM_DES_ECB: return recipe{des, des, {}, lcg_bytes(16, 1)};
      case CKM_DES_CBC: return recipe{des, des, lcg_bytes(8, 2), lcg_bytes(16, 1)};
      case CKM_DES_CBC_PAD: return recipe{des, des, lcg_bytes(8, 2), message};
      case CKM_DES3_KEY_GEN: case CKM_DES3_ECB: return recipe{des3, des3, {}, lcg_bytes(16, 1)};
      case CKM_DES3_CBC: return recipe{des3, des3, lcg_bytes(8, 2), lcg_bytes(16, 1)};
      case CKM_DES3_CBC_PAD: return recipe{des3, des3, lcg_bytes(8, 2), message};
      case CKM_RC2_KEY_GEN: case CKM_RC2_ECB: return recipe{rc2, rc2, {}, lcg_bytes(16, 1)};
      case CKM_RC2_CBC: case CKM_RC2_CBC_PAD: {
        // The RC2 CBC parameter: effective key bits, 128, then the 8-byte IV.
        struct {
          CK_ULONG ulEffectiveBits;
          CK_BYTE iv[8];
        } p{128, {1, 2, 3, 4, 5, 6, 7, 8}};
        return recipe{rc2, rc2, bytes_of(p), type == CKM_RC2_CBC ? lcg_bytes(16, 1) : message};
      }
      case CKM_RC4_KEY_GEN: case CKM_RC4: return recipe{rc4, rc4, {}, message};
      // A mechanism with no recipe makes the test fail on it.
      default: return std::nullopt;
    }
  }

  CK_MECHANISM mechanism(CK_MECHANISM_TYPE type, recipe& r) {
    // No parameter gives a null pointer with length 0.
    return {type, r.parameter.empty() ? nullptr : r.parameter.data(), static_cast<CK_ULONG>(r.parameter.size())};
  }

  // The function of `flag` with the mechanism: CKR_OK only when it did its
  // work (a round trip where there is one); else the first failure.
  CK_RV run(CK_MECHANISM_TYPE type, CK_FLAGS flag, recipe& r) {
    CK_MECHANISM mech = mechanism(type, r);
    bytes out;
    switch (flag) {
      case CKF_ENCRYPT: return crypt(true, mech, r.public_key, r.data, out);
      case CKF_DECRYPT: {
        // What the mechanism encrypted; where it encrypts nothing, any input
        // for the start that must fail.
        bytes cipher;
        // If the mechanism cannot encrypt, 128 zero bytes are decrypted instead, so the decrypt
        // call is still made and can refuse. A decryption that succeeds with data other than the
        // input gives CKR_GENERAL_ERROR.
        if (crypt(true, mech, r.public_key, r.data, cipher) != CKR_OK) cipher.assign(128, 0);
        if (CK_RV rv = crypt(false, mech, r.private_key, cipher, out); rv != CKR_OK) return rv;
        return out == r.data ? CKR_OK : CKR_GENERAL_ERROR;
      }
      case CKF_SIGN:
      case CKF_VERIFY: {
        // 128 bytes fit a 1024-bit RSA signature and every shorter one. For CKF_SIGN the signing
        // result is returned. For CKF_VERIFY that result is ignored and whatever the buffer holds
        // is verified: zeros if signing failed.
        bytes signature(128, 0);
        if (CK_RV rv = sign(mech, r.private_key, r.data, signature); flag == CKF_SIGN) return rv;
        return verify(mech, r.public_key, r.data, signature);
      }
      case CKF_DIGEST: {
        if (CK_RV rv = f->C_DigestInit(h, &mech); rv != CKR_OK) return rv;
        // 64 bytes fit every listed digest, SHA-512 being the longest.
        bytes d(64);
        CK_ULONG n = 64;
        return f->C_Digest(h, r.data.data(), static_cast<CK_ULONG>(r.data.size()), d.data(), &n);
      }
      case CKF_GENERATE: {
        // Generic secrets are made 32 bytes and other keys 16. DES and DES3 lengths come from the
        // mechanism, so they get no CKA_VALUE_LEN.
        CK_ULONG length = type == CKM_GENERIC_SECRET_KEY_GEN ? 32 : 16;
        std::vector<CK_ATTRIBUTE> t{{CKA_TOKEN, &no, 1}, {CKA_PRIVATE, &no, 1}};
        if (type != CKM_DES_KEY_GEN && type != CKM_DES3_KEY_GEN) t.push_back({CKA_VALUE_LEN, &length, sizeof length});
        CK_OBJECT_HANDLE key = 0;
        return f->C_GenerateKey(h, &mech, t.data(), static_cast<CK_ULONG>(t.size()), &key);
      }
      case CKF_GENERATE_KEY_PAIR: {
        CK_RV rv = CKR_OK;
        // The EC template is used only for EC pair generation. Every other mechanism gets the RSA
        // template, which those that cannot make pairs must refuse.
        pair(type == CKM_EC_KEY_PAIR_GEN ? tmpl_ec() : tmpl_rsa(), type, &rv);
        return rv;
      }
      case CKF_WRAP:
      case CKF_UNWRAP: {
        bytes wrapped(256);
        CK_ULONG n = 256;
        // Wraps the 16-byte AES target under the recipe's public key.
        const CK_RV rv = f->C_WrapKey(h, &mech, r.public_key, target, wrapped.data(), &n);
        if (flag == CKF_WRAP) return rv;
        // If wrapping failed, 128 bytes of the buffer go to unwrap anyway, so that call is still
        // made and can refuse.
        if (rv != CKR_OK) n = 128;
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_KEY_TYPE aes_type = CKK_AES;
        std::array<CK_ATTRIBUTE, 5> t{{{CKA_CLASS, &secret, sizeof secret},
                                       {CKA_KEY_TYPE, &aes_type, sizeof aes_type},
                                       {CKA_TOKEN, &no, 1},
                                       {CKA_PRIVATE, &no, 1},
                                       {CKA_ENCRYPT, &yes, 1}}};
        CK_OBJECT_HANDLE copy = 0;
        if (CK_RV u = f->C_UnwrapKey(h, &mech, r.private_key, wrapped.data(), n, t.data(), 5, &copy); u != CKR_OK)
          return u;
        bytes a, b;
        const bytes block = lcg_bytes(16, 9);
        // Compares the unwrapped copy with target by encrypting the same block under each with
        // AES-ECB; equal outputs mean equal key values.
        if (CK_RV e = crypt(true, {CKM_AES_ECB, nullptr, 0}, target, block, a); e != CKR_OK) return e;
        if (CK_RV e = crypt(true, {CKM_AES_ECB, nullptr, 0}, copy, block, b); e != CKR_OK) return e;
        return a == b ? CKR_OK : CKR_GENERAL_ERROR;
      }
      case CKF_DERIVE: {
        CK_OBJECT_CLASS secret = CKO_SECRET_KEY;
        CK_ULONG length = 16;
        std::array<CK_ATTRIBUTE, 3> t{{{CKA_CLASS, &secret, sizeof secret},
                                       {CKA_PRIVATE, &no, 1},
                                       {CKA_VALUE_LEN, &length, sizeof length}}};
        CK_OBJECT_HANDLE derived = 0;
        // Derives a 16-byte secret from the recipe's private key; only the status is checked.
        return f->C_DeriveKey(h, &mech, r.private_key, t.data(), 3, &derived);
      }
      default: return CKR_GENERAL_ERROR;
    }
  }

  CK_RV sign(CK_MECHANISM mech, CK_OBJECT_HANDLE key, const bytes& data, bytes& signature) {
    if (CK_RV rv = f->C_SignInit(h, &mech, key); rv != CKR_OK) return rv;
    CK_ULONG n = static_cast<CK_ULONG>(signature.size());
    const CK_RV rv = f->C_Sign(h, const_cast<CK_BYTE*>(data.data()), static_cast<CK_ULONG>(data.size()),
                               signature.data(), &n);
    // On failure the buffer keeps its full 128 bytes for a later verify.
    signature.resize(rv == CKR_OK ? n : signature.size());
    return rv;
  }
  CK_RV verify(CK_MECHANISM mech, CK_OBJECT_HANDLE key, const bytes& data, bytes& signature) {
    if (CK_RV rv = f->C_VerifyInit(h, &mech, key); rv != CKR_OK) return rv;
    return f->C_Verify(h, const_cast<CK_BYTE*>(data.data()), static_cast<CK_ULONG>(data.size()), signature.data(),
                       static_cast<CK_ULONG>(signature.size()));
  }

  // Members, because the templates point at them and the pointers must stay valid through each
  // call.
  CK_BBOOL yes = CK_TRUE, no = CK_FALSE;
  CK_ULONG bits = 1024;
  bytes p256 = hex("06082A8648CE3D030107");
  std::pair<CK_OBJECT_HANDLE, CK_OBJECT_HANDLE> rsa, ec;
  CK_OBJECT_HANDLE aes = 0, des = 0, des3 = 0, rc2 = 0, rc4 = 0, target = 0;
};

TEST_F(MechanismFlagsTest, EveryListedMechanismDoesWhatItsFlagsClaimAndNothingElse) {
  CK_ULONG n = 0;
  ASSERT_EQ(f->C_GetMechanismList(slot, nullptr, &n), CKR_OK);
  std::vector<CK_MECHANISM_TYPE> list(n);
  ASSERT_EQ(f->C_GetMechanismList(slot, list.data(), &n), CKR_OK);
  // The ten function flags tried on every listed mechanism.
  constexpr std::array functions{CKF_ENCRYPT, CKF_DECRYPT, CKF_DIGEST, CKF_SIGN, CKF_VERIFY, CKF_GENERATE,
                                 CKF_GENERATE_KEY_PAIR, CKF_WRAP, CKF_UNWRAP, CKF_DERIVE};
  for (CK_MECHANISM_TYPE type : list) {
    SCOPED_TRACE(testing::Message() << "mechanism 0x" << std::hex << type);
    CK_MECHANISM_INFO info{};
    ASSERT_EQ(f->C_GetMechanismInfo(slot, type, &info), CKR_OK);
    std::optional<recipe> r = recipe_of(type);
    ASSERT_TRUE(r) << "a listed mechanism this test does not know";
    for (CK_FLAGS flag : functions) {
      SCOPED_TRACE(testing::Message() << "function flag 0x" << std::hex << flag);
      if ((info.flags & flag) != 0) {
        // A claimed function must complete, including the round trip where run makes one.
        EXPECT_EQ(run(type, flag, *r), CKR_OK);
        continue;
      }
      // Refused for the mechanism, not for a key that may not do it: the
      // AES key may do everything.
      recipe other{aes, aes, r->parameter, r->data};
      // The parameter and the input stay the mechanism's own, so only the keys differ from the
      // claimed case.
      EXPECT_EQ(run(type, flag, other), CKR_MECHANISM_INVALID);
    }
  }
}

}  // namespace
}  // namespace vt::test
