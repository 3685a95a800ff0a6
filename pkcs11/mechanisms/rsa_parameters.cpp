/*
 * Turns PKCS#11 PSS and OAEP mechanism parameters into card hash identifiers. Two switches map a
 * hash mechanism or an MGF1 generator to an identifier, or to 0 for anything unknown. The two
 * readers copy the caller's structure, check it through those switches and fill a parameter
 * record. Without a parameter, PSS falls back on the mechanism's own hash and OAEP on SHA-256.
 */
#include "pkcs11/mechanisms/rsa_parameters.h"

#include <cstring>

#include "pkcs11/mechanisms/card_hash.h"
#include "pkcs11/mechanisms/pkcs11_algo.h"

namespace vt {

namespace {

// No key of this module holds a salt longer than its modulus.
constexpr CK_ULONG max_salt = 512;

}  // namespace

std::uint32_t card_hash_of_mechanism(CK_MECHANISM_TYPE type) {
  switch (type) {
    case CKM_SHA_1: return card_algorithm::sha1;
    case CKM_SHA224: return card_algorithm::sha224;
    case CKM_SHA256: return card_algorithm::sha256;
    case CKM_SHA384: return card_algorithm::sha384;
    case CKM_SHA512: return card_algorithm::sha512;
    default: return 0;
  }
}

std::uint32_t card_hash_of_mgf(CK_RSA_PKCS_MGF_TYPE mgf) {
  switch (mgf) {
    case CKG_MGF1_SHA1: return card_algorithm::sha1;
    case CKG_MGF1_SHA224: return card_algorithm::sha224;
    case CKG_MGF1_SHA256: return card_algorithm::sha256;
    case CKG_MGF1_SHA384: return card_algorithm::sha384;
    case CKG_MGF1_SHA512: return card_algorithm::sha512;
    default: return 0;
  }
}

// Without a parameter, only a hash-and-PSS mechanism passes: mechanism_hash 0 is rejected, and so
// is a non-zero length with a null pointer. The default salt is the digest length, for example 32
// bytes for SHA-256.
CK_RV read_pss_parameters(const CK_MECHANISM& mechanism, std::uint32_t mechanism_hash, pss_parameters& out) {
  if (mechanism.pParameter == nullptr) {
    if (mechanism_hash == 0 || mechanism.ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    out = {mechanism_hash, mechanism_hash, card_hash::size_of(mechanism_hash), false};
    return CKR_OK;
  }
  if (mechanism.ulParameterLen != sizeof(CK_RSA_PKCS_PSS_PARAMS)) return CKR_MECHANISM_PARAM_INVALID;
  CK_RSA_PKCS_PSS_PARAMS p{};
  // memcpy reads the structure without needing the caller's pointer to be aligned for it.
  std::memcpy(&p, mechanism.pParameter, sizeof p);
  const std::uint32_t hash = card_hash_of_mechanism(p.hashAlg);
  const std::uint32_t mgf_hash = card_hash_of_mgf(p.mgf);
  const CK_ULONG salt = p.sLen;
  if (hash == 0 || mgf_hash == 0 || salt > max_salt) return CKR_MECHANISM_PARAM_INVALID;
  // A parameter may repeat the mechanism's hash but not name another; for CKM_RSA_PKCS_PSS any
  // known hash passes.
  if (mechanism_hash != 0 && hash != mechanism_hash) return CKR_MECHANISM_PARAM_INVALID;
  out = {hash, mgf_hash, static_cast<std::size_t>(salt), true};
  return CKR_OK;
}

CK_RV read_oaep_parameters(const CK_MECHANISM& mechanism, oaep_parameters& out) {
  if (mechanism.pParameter == nullptr) {
    if (mechanism.ulParameterLen != 0) return CKR_MECHANISM_PARAM_INVALID;
    out = {card_algorithm::sha256, card_algorithm::sha256, {}};
    return CKR_OK;
  }
  if (mechanism.ulParameterLen != sizeof(CK_RSA_PKCS_OAEP_PARAMS)) return CKR_MECHANISM_PARAM_INVALID;
  CK_RSA_PKCS_OAEP_PARAMS p{};
  std::memcpy(&p, mechanism.pParameter, sizeof p);
  const std::uint32_t hash = card_hash_of_mechanism(p.hashAlg);
  const std::uint32_t mgf_hash = card_hash_of_mgf(p.mgf);
  if (hash == 0 || mgf_hash == 0) return CKR_MECHANISM_PARAM_INVALID;
  const CK_VOID_PTR data = p.pSourceData;
  const CK_ULONG data_len = p.ulSourceDataLen;
  if (data == nullptr && data_len != 0) return CKR_MECHANISM_PARAM_INVALID;
  const CK_RSA_PKCS_OAEP_SOURCE_TYPE source = p.source;
  // Accepts CKZ_DATA_SPECIFIED with or without data, or source 0 with no data; any other source,
  // or 0 with data, fails.
  if (source != CKZ_DATA_SPECIFIED && (source != 0 || data_len != 0)) return CKR_MECHANISM_PARAM_INVALID;
  out.hash = hash;
  out.mgf_hash = mgf_hash;
  const auto* bytes = static_cast<const std::uint8_t*>(data);
  // A null pointer has already been required to come with length 0, so the label is empty then;
  // otherwise data_len bytes are copied into the record.
  out.label.assign(bytes, bytes + (data == nullptr ? 0 : data_len));
  return CKR_OK;
}

}  // namespace vt
