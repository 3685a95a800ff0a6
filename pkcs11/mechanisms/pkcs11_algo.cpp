/*
 * Turns a PKCS#11 mechanism type into the descriptor a context uses. describe fills the card
 * identifier, sizes and flags from a fixed table, and build adds the key length from the key
 * object. Mechanisms absent from the table get a default descriptor: card identifier 0, all sizes
 * 0, and kind other.
 */
#include "pkcs11/mechanisms/pkcs11_algo.h"

#include "pkcs11/objects/pkcs11_object.h"

namespace vt {

namespace {

// Hash descriptors leave block_size at 0 and both pad and chained false.
pkcs11_algo hash_algo(std::uint32_t id, CK_ULONG digest_length, pkcs11_algo::kind_code kind) {
  pkcs11_algo a;
  a.card_algorithm_id = id;
  a.digest_length = digest_length;
  a.kind = kind;
  return a;
}

// chained defaults to false, so only the CBC cases pass it, and pad is true only for the _CBC_PAD
// cases.
pkcs11_algo cipher_algo(std::uint32_t id, CK_ULONG block_size, bool pad, bool chained = false) {
  pkcs11_algo a;
  a.card_algorithm_id = id;
  a.block_size = block_size;
  a.pad = pad;
  a.chained = chained;
  a.kind = pkcs11_algo::block_cipher;
  return a;
}

// The HMAC mechanisms name their hash like the digests do.
pkcs11_algo describe(CK_MECHANISM_TYPE type) {
  using namespace card_algorithm;
  constexpr auto h = pkcs11_algo::hash_3;
  constexpr auto pss = pkcs11_algo::hash_2;
  // Signature, key-derivation and HMAC mechanisms share the descriptor of the digest they use,
  // differing only in the kind code.
  switch (type) {
    case CKM_MD5_RSA_PKCS:
    case CKM_MD5:
    case CKM_MD5_KEY_DERIVATION:
    case CKM_MD5_HMAC:
      return hash_algo(md5, 16, pss);
    case CKM_SHA1_RSA_PKCS:
    case CKM_SHA1_RSA_X9_31:
    case CKM_SHA_1:
    case CKM_SHA1_KEY_DERIVATION:
    case CKM_SHA_1_HMAC:
    case CKM_ECDSA_SHA1:
      return hash_algo(sha1, 20, h);
    case CKM_RSA_PKCS_PSS:
    case CKM_SHA1_RSA_PKCS_PSS:
      return hash_algo(sha1, 20, pss);
    case CKM_SHA224_RSA_PKCS:
    case CKM_SHA224:
      return hash_algo(sha224, 28, h);
    case CKM_SHA224_RSA_PKCS_PSS:
      return hash_algo(sha224, 28, pss);
    case CKM_SHA256_RSA_PKCS:
    case CKM_SHA256:
    case CKM_SHA256_KEY_DERIVATION:
    case CKM_SHA256_HMAC:
    case CKM_ECDSA_SHA256:
      return hash_algo(sha256, 32, h);
    case CKM_SHA256_RSA_PKCS_PSS:
      return hash_algo(sha256, 32, pss);
    case CKM_SHA384_RSA_PKCS:
    case CKM_SHA384:
    case CKM_SHA384_KEY_DERIVATION:
    case CKM_SHA384_HMAC:
    case CKM_ECDSA_SHA384:
      return hash_algo(sha384, 48, h);
    case CKM_SHA384_RSA_PKCS_PSS:
      return hash_algo(sha384, 48, pss);
    case CKM_SHA512_RSA_PKCS:
    case CKM_SHA512:
    case CKM_SHA512_KEY_DERIVATION:
    case CKM_SHA512_HMAC:
    case CKM_ECDSA_SHA512:
      return hash_algo(sha512, 64, h);
    case CKM_SHA512_RSA_PKCS_PSS:
      return hash_algo(sha512, 64, pss);
    case CKM_SHA512_224:
      return hash_algo(sha512_224, 28, h);
    case CKM_SHA512_256:
      return hash_algo(sha512_256, 32, h);
    // Key-generation mechanisms get their cipher's ECB descriptor, so that block size later serves
    // as the default key length.
    case CKM_DES_KEY_GEN:
    case CKM_DES_ECB:
      return cipher_algo(des, 8, false);
    case CKM_DES_CBC:
      return cipher_algo(des, 8, false, true);
    case CKM_DES_CBC_PAD:
      return cipher_algo(des, 8, true, true);
    case CKM_DES3_KEY_GEN:
    case CKM_DES3_ECB:
      return cipher_algo(des3_ecb, 8, false);
    case CKM_DES3_CBC:
      return cipher_algo(des3_cbc, 8, false, true);
    case CKM_DES3_CBC_PAD:
      return cipher_algo(des3_cbc, 8, true, true);
    case CKM_AES_KEY_GEN:
    case CKM_AES_ECB:
      return cipher_algo(aes_ecb, 16, false);
    case CKM_AES_CBC:
      return cipher_algo(aes_cbc, 16, false, true);
    case CKM_AES_CBC_PAD:
      return cipher_algo(aes_cbc, 16, true, true);
    default:
      return {};
  }
}

}  // namespace

pkcs11_algo pkcs11_algo::build(CK_MECHANISM_TYPE type, const pkcs11_object* key) {
  pkcs11_algo a = describe(type);
  if (key != nullptr) {
    if (const auto* value_len = key->find_attribute(CKA_VALUE_LEN)) a.key_length = value_len->as_ulong();
  }
  // With no key, no CKA_VALUE_LEN, or a CKA_VALUE_LEN of 0, a cipher falls back to its block size:
  // CKM_AES_CBC gives 16 and CKM_DES3_CBC gives 8. Hashes and unknown mechanisms stay at 0.
  if (a.key_length == 0) a.key_length = a.block_size;
  return a;
}

}  // namespace vt
