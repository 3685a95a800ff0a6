// Independent answers from OpenSSL's libcrypto for the tests of card keys
// and mechanisms: public keys built from the module's attribute values,
// signature checks, encryption to a token key, the raw RSA operations,
// signatures and decryptions with software keys of its own, digests and
// block ciphers. Tests reach them through crypto_reference.h
// (mbedtls_check.h holds the Windows answers).
#pragma once

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <memory>
#include <string>

#include "tests/support/test_bytes.h"

namespace vt::test::ossl {

struct pkey_free {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
using pkey = std::unique_ptr<EVP_PKEY, pkey_free>;

struct ctx_free {
  void operator()(EVP_PKEY_CTX* p) const { EVP_PKEY_CTX_free(p); }
};
using pkey_ctx = std::unique_ptr<EVP_PKEY_CTX, ctx_free>;

inline pkey from_params(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* key = nullptr;
  if (ctx != nullptr && EVP_PKEY_fromdata_init(ctx) == 1) (void)EVP_PKEY_fromdata(ctx, &key, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  OSSL_PARAM_BLD_free(bld);
  return pkey(key);
}

// An RSA public key from CKA_MODULUS and CKA_PUBLIC_EXPONENT.
inline pkey rsa_public(const bytes& n, const bytes& e) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  BIGNUM* bn_n = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* bn_e = BN_bin2bn(e.data(), static_cast<int>(e.size()), nullptr);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, bn_n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, bn_e);
  pkey key = from_params("RSA", bld);
  BN_free(bn_n);
  BN_free(bn_e);
  return key;
}

// An EC public key from the raw point 04 ‖ X ‖ Y on a named curve
// ("prime256v1", "secp521r1").
inline pkey ec_public(const char* curve, const bytes& point) {
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, curve, 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, point.data(), point.size());
  return from_params("EC", bld);
}

// What a signature is checked as.
struct rsa_scheme {
  int padding;                 // RSA_PKCS1_PADDING, RSA_PKCS1_PSS_PADDING, RSA_X931_PADDING
  const char* digest;          // hash of the message; null: the data is signed as given
};

// A signature over `message`, hashed with `scheme.digest` when one is named.
inline bool rsa_verifies(EVP_PKEY* key, rsa_scheme scheme, const bytes& message, const bytes& signature) {
  if (scheme.digest == nullptr) {
    pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    if (EVP_PKEY_verify_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), scheme.padding) != 1)
      return false;
    return EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), message.data(), message.size()) == 1;
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  bool ok = EVP_DigestVerifyInit_ex(md, &pctx, scheme.digest, nullptr, nullptr, key, nullptr) == 1 &&
            EVP_PKEY_CTX_set_rsa_padding(pctx, scheme.padding) == 1;
  if (ok && scheme.padding == RSA_PKCS1_PSS_PADDING) ok = EVP_PKEY_CTX_set_rsa_pss_saltlen(pctx, RSA_PSS_SALTLEN_DIGEST) == 1;
  ok = ok && EVP_DigestVerify(md, signature.data(), signature.size(), message.data(), message.size()) == 1;
  EVP_MD_CTX_free(md);
  return ok;
}

// The raw public operation: signature^e mod n, of the modulus length, or
// the content of a PKCS#1 v1.5 block (RSA_PKCS1_PADDING).
inline bytes rsa_recover(EVP_PKEY* key, int padding, const bytes& signature) {
  pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (EVP_PKEY_verify_recover_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return {};
  std::size_t n = 0;
  if (EVP_PKEY_verify_recover(ctx.get(), nullptr, &n, signature.data(), signature.size()) != 1) return {};
  bytes out(n);
  if (EVP_PKEY_verify_recover(ctx.get(), out.data(), &n, signature.data(), signature.size()) != 1) return {};
  out.resize(n);
  return out;
}

// An ANSI X9.31 signature over a digest of `digest_name` (OpenSSL takes
// X9.31 only with a hash).
inline bool x931_verifies(EVP_PKEY* key, const char* digest_name, const bytes& digest, const bytes& signature) {
  pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
  return EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(digest_name)) == 1 &&
         EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_X931_PADDING) == 1 &&
         EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), digest.data(), digest.size()) == 1;
}

// PKCS#1 v1.5 (oaep_digest null) or OAEP encryption to the key.
inline bytes rsa_encrypt(EVP_PKEY* key, const bytes& plain, const char* oaep_digest = nullptr) {
  pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1) return {};
  if (oaep_digest == nullptr) {
    if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) != 1) return {};
  } else if (EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_OAEP_PADDING) != 1 ||
             EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx.get(), oaep_digest, nullptr) != 1 ||
             EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx.get(), oaep_digest, nullptr) != 1) {
    return {};
  }
  std::size_t n = 0;
  if (EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plain.data(), plain.size()) != 1) return {};
  bytes out(n);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &n, plain.data(), plain.size()) != 1) return {};
  out.resize(n);
  return out;
}

// An ECDSA signature r ‖ s over `message` (hashed with `digest`, or taken
// as the hash when digest is null).
inline bool ecdsa_verifies(EVP_PKEY* key, const char* digest, const bytes& message, const bytes& rs) {
  const std::size_t half = rs.size() / 2;
  ECDSA_SIG* sig = ECDSA_SIG_new();
  ECDSA_SIG_set0(sig, BN_bin2bn(rs.data(), static_cast<int>(half), nullptr),
                 BN_bin2bn(rs.data() + half, static_cast<int>(half), nullptr));
  unsigned char* der = nullptr;
  const int der_len = i2d_ECDSA_SIG(sig, &der);
  ECDSA_SIG_free(sig);
  bool ok = false;
  if (digest == nullptr) {
    pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
    ok = EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), der, static_cast<std::size_t>(der_len), message.data(), message.size()) == 1;
  } else {
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    ok = EVP_DigestVerifyInit_ex(md, nullptr, digest, nullptr, nullptr, key, nullptr) == 1 &&
         EVP_DigestVerify(md, der, static_cast<std::size_t>(der_len), message.data(), message.size()) == 1;
    EVP_MD_CTX_free(md);
  }
  OPENSSL_free(der);
  return ok;
}

// The raw private operation, on an input of the modulus length.
inline bytes rsa_private_raw(EVP_PKEY* key, const bytes& in) {
  pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
  bytes out(in.size());
  std::size_t n = out.size();
  if (EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_NO_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), out.data(), &n, in.data(), in.size()) != 1)
    return {};
  out.resize(n);
  return out;
}

// Encryption with a block cipher by name ("AES-256-CBC", "AES-128-ECB"),
// PKCS#7-padded.
inline bytes cipher_encrypt(const char* name, const bytes& key, const bytes& iv, const bytes& in) {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  bytes out(in.size() + 32);
  int n = 0, tail = 0;
  const bool ok =
      EVP_EncryptInit_ex2(ctx, EVP_get_cipherbyname(name), key.data(), iv.empty() ? nullptr : iv.data(), nullptr) == 1 &&
      EVP_EncryptUpdate(ctx, out.data(), &n, in.data(), static_cast<int>(in.size())) == 1 &&
      EVP_EncryptFinal_ex(ctx, out.data() + n, &tail) == 1;
  EVP_CIPHER_CTX_free(ctx);
  out.resize(ok ? static_cast<std::size_t>(n + tail) : 0);
  return out;
}

inline bytes digest(const char* name, const bytes& data) {
  bytes out(EVP_MAX_MD_SIZE);
  unsigned int n = 0;
  EVP_Digest(data.data(), data.size(), out.data(), &n, EVP_get_digestbyname(name), nullptr);
  out.resize(n);
  return out;
}

// RSASSA-PSS with every parameter named: the message hash, MGF1's hash and
// the salt length. `prehashed`: `message` is already the digest.
struct pss_scheme {
  const char* digest;
  const char* mgf1;
  int salt;
};

inline bool pss_verifies(EVP_PKEY* key, pss_scheme s, const bytes& message, const bytes& signature,
                         bool prehashed = false) {
  pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
  const bytes m = prehashed ? message : digest(s.digest, message);
  return EVP_PKEY_verify_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) == 1 &&
         EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(s.digest)) == 1 &&
         EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_get_digestbyname(s.mgf1)) == 1 &&
         EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), s.salt) == 1 &&
         EVP_PKEY_verify(ctx.get(), signature.data(), signature.size(), m.data(), m.size()) == 1;
}

// A signature with a software private key: PSS over the digest of
// `message`, or X9.31 over a digest (`scheme.digest` names its hash).
inline bytes pss_sign(EVP_PKEY* key, pss_scheme s, const bytes& message) {
  pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
  const bytes m = digest(s.digest, message);
  std::size_t n = 0;
  if (EVP_PKEY_sign_init(ctx.get()) != 1 || EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PSS_PADDING) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(s.digest)) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md(ctx.get(), EVP_get_digestbyname(s.mgf1)) != 1 ||
      EVP_PKEY_CTX_set_rsa_pss_saltlen(ctx.get(), s.salt) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &n, m.data(), m.size()) != 1)
    return {};
  bytes out(n);
  if (EVP_PKEY_sign(ctx.get(), out.data(), &n, m.data(), m.size()) != 1) return {};
  out.resize(n);
  return out;
}

inline bytes x931_sign(EVP_PKEY* key, const char* digest_name, const bytes& digest) {
  pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
  std::size_t n = 0;
  if (EVP_PKEY_sign_init(ctx.get()) != 1 ||
      EVP_PKEY_CTX_set_signature_md(ctx.get(), EVP_get_digestbyname(digest_name)) != 1 ||
      EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_X931_PADDING) != 1 ||
      EVP_PKEY_sign(ctx.get(), nullptr, &n, digest.data(), digest.size()) != 1)
    return {};
  bytes out(n);
  if (EVP_PKEY_sign(ctx.get(), out.data(), &n, digest.data(), digest.size()) != 1) return {};
  out.resize(n);
  return out;
}

// OAEP with every parameter named; an empty label is none.
struct oaep_scheme {
  const char* digest;
  const char* mgf1;
  bytes label;
};

inline bool set_oaep(EVP_PKEY_CTX* ctx, const oaep_scheme& s) {
  if (EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_OAEP_PADDING) != 1 ||
      EVP_PKEY_CTX_set_rsa_oaep_md_name(ctx, s.digest, nullptr) != 1 ||
      EVP_PKEY_CTX_set_rsa_mgf1_md_name(ctx, s.mgf1, nullptr) != 1)
    return false;
  if (s.label.empty()) return true;
  // OpenSSL takes ownership of the label it is given.
  auto* copy = static_cast<unsigned char*>(OPENSSL_memdup(s.label.data(), s.label.size()));
  if (EVP_PKEY_CTX_set0_rsa_oaep_label(ctx, copy, static_cast<int>(s.label.size())) == 1) return true;
  OPENSSL_free(copy);
  return false;
}

inline bytes oaep_encrypt(EVP_PKEY* key, const oaep_scheme& s, const bytes& plain) {
  pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
  std::size_t n = 0;
  if (EVP_PKEY_encrypt_init(ctx.get()) != 1 || !set_oaep(ctx.get(), s) ||
      EVP_PKEY_encrypt(ctx.get(), nullptr, &n, plain.data(), plain.size()) != 1)
    return {};
  bytes out(n);
  if (EVP_PKEY_encrypt(ctx.get(), out.data(), &n, plain.data(), plain.size()) != 1) return {};
  out.resize(n);
  return out;
}

// Empty when the ciphertext does not decrypt.
inline bytes oaep_decrypt(EVP_PKEY* key, const oaep_scheme& s, const bytes& cipher) {
  pkey_ctx ctx(EVP_PKEY_CTX_new(key, nullptr));
  std::size_t n = 0;
  if (EVP_PKEY_decrypt_init(ctx.get()) != 1 || !set_oaep(ctx.get(), s) ||
      EVP_PKEY_decrypt(ctx.get(), nullptr, &n, cipher.data(), cipher.size()) != 1)
    return {};
  bytes out(n);
  if (EVP_PKEY_decrypt(ctx.get(), out.data(), &n, cipher.data(), cipher.size()) != 1) return {};
  out.resize(n);
  return out;
}

// n − v, of n's length (v below n); big-endian.
inline bytes complement(const bytes& n, const bytes& v) {
  BIGNUM* a = BN_bin2bn(n.data(), static_cast<int>(n.size()), nullptr);
  BIGNUM* b = BN_bin2bn(v.data(), static_cast<int>(v.size()), nullptr);
  BN_sub(a, a, b);
  bytes out(n.size());
  BN_bn2binpad(a, out.data(), static_cast<int>(out.size()));
  BN_free(a);
  BN_free(b);
  return out;
}

// The modulus or public exponent of an RSA key, big-endian.
inline bytes rsa_component(EVP_PKEY* key, const char* name) {
  BIGNUM* bn = nullptr;
  if (EVP_PKEY_get_bn_param(key, name, &bn) != 1) return {};
  bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
  BN_bn2bin(bn, out.data());
  BN_free(bn);
  return out;
}

}  // namespace vt::test::ossl
