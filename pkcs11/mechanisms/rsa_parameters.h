// The parameters of the RSA PSS and OAEP mechanisms, read from the caller's
// CK_RSA_PKCS_PSS_PARAMS and CK_RSA_PKCS_OAEP_PARAMS while the operation
// starts (the caller's pointer is not kept). Hashes are named by their card
// algorithm identifiers: SHA-1, SHA-224, SHA-256, SHA-384 and SHA-512, for
// the message and, independently, for MGF1.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include <p11-kit/pkcs11.h>

namespace vt {

struct pss_parameters {
  std::uint32_t hash = 0;
  std::uint32_t mgf_hash = 0;
  std::size_t salt_length = 0;
  bool given = false;  // read from the caller's parameter, not defaulted
};

struct oaep_parameters {
  std::uint32_t hash = 0;
  std::uint32_t mgf_hash = 0;
  std::vector<std::uint8_t> label;
};

// A hash mechanism (CKM_SHA_1, CKM_SHA224 ... CKM_SHA512) as a card
// algorithm identifier; 0 for any other.
std::uint32_t card_hash_of_mechanism(CK_MECHANISM_TYPE type);
// An MGF1 generator (CKG_MGF1_SHA1 ... CKG_MGF1_SHA512); 0 for any other.
std::uint32_t card_hash_of_mgf(CK_RSA_PKCS_MGF_TYPE mgf);

// `mechanism_hash` is the hash of a hash-and-PSS mechanism, 0 for
// CKM_RSA_PKCS_PSS. A hash-and-PSS mechanism without a parameter takes its
// hash for MGF1 too and a salt of the hash's length; CKM_RSA_PKCS_PSS needs
// the parameter. CKR_MECHANISM_PARAM_INVALID for a parameter of another
// length than CK_RSA_PKCS_PSS_PARAMS, an unknown hash or generator, or a
// hash the mechanism contradicts. Whether the salt fits the key is the
// caller's test, once the key is known.
CK_RV read_pss_parameters(const CK_MECHANISM& mechanism, std::uint32_t mechanism_hash, pss_parameters& out);

// Without a parameter: SHA-256 for both hashes and no label.
// CKR_MECHANISM_PARAM_INVALID for a parameter of another length than
// CK_RSA_PKCS_OAEP_PARAMS, an unknown hash or generator, a source other
// than CKZ_DATA_SPECIFIED (0 is taken for "no label" when no data is
// given), or label data missing for its length.
CK_RV read_oaep_parameters(const CK_MECHANISM& mechanism, oaep_parameters& out);

}  // namespace vt
