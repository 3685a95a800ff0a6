// The RSA encodings the library makes and checks in software around the
// card's raw private-key operation: EMSA-PSS (RFC 8017 section 9.1), ANSI
// X9.31 padding, EME-OAEP (RFC 8017 section 7.1) and MGF1, and the
// DigestInfo prefixes that CKM_RSA_PKCS recognises in its input. Hashes are named by their card algorithm identifiers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include <p11-kit/pkcs11.h>

namespace vt::rsa_padding {

// XORs `target` with MGF1(seed) of the hash: Hash(seed ‖ counter) blocks,
// the counter 32-bit big-endian from 0. CKR_MECHANISM_INVALID for an
// identifier without a hash.
CK_RV mgf1_xor(std::uint32_t hash, std::span<const std::uint8_t> seed, std::span<std::uint8_t> target);

// EMSA-PSS encoding of `m_hash` with `salt` into `em`, whose length is
// the modulus length k (a modulus of 8·k bits): EM = maskedDB ‖ H ‖ 0xBC
// with the top bit cleared, DB = zeros ‖ 0x01 ‖ salt, `mgf_hash` for MGF1.
// A digest of another length than the hash's, or k below hLen + sLen + 2:
// CKR_DATA_LEN_RANGE.
CK_RV pss_encode(std::uint32_t hash, std::uint32_t mgf_hash, std::span<const std::uint8_t> m_hash,
                 std::span<const std::uint8_t> salt, std::span<std::uint8_t> em);
// EMSA-PSS verification (RFC 8017 section 9.1.2) for a salt of
// `salt_length` bytes: the trailer 0xBC, the top bit, the zero padding, the
// 0x01 separator and H are all checked. True when `em` encodes `m_hash`.
bool pss_verify(std::uint32_t hash, std::uint32_t mgf_hash, std::span<const std::uint8_t> m_hash,
                std::size_t salt_length, std::span<const std::uint8_t> em);

// X9.31 padding of `data` followed by `hash_id` (when given) into `out` (k
// bytes): 0x6A ‖ content ‖ 0xCC when the content is k − 2 bytes, else
// 0x6B, 0xBB…, 0xBA ‖ content ‖ 0xCC. Content longer than k − 2:
// CKR_DATA_INVALID.
CK_RV x931_pad(std::optional<std::uint8_t> hash_id, std::span<const std::uint8_t> data, std::span<std::uint8_t> out);
// The content of an X9.31-padded block (both headers, any number of 0xBB
// bytes including none); a malformed block gives CKR_DATA_INVALID.
CK_RV x931_unpad(std::span<const std::uint8_t> in, std::span<const std::uint8_t>& content);
// ANSI X9.31 hash identifier of SHA-1 (0x33), SHA-256 (0x34), SHA-512
// (0x35) and SHA-384 (0x36); none for other hashes.
std::optional<std::uint8_t> x931_hash_id(std::uint32_t hash);

// EME-OAEP encoding (RFC 8017 section 7.1.1) of `message` into `em` of
// the modulus length k, with `seed` (hLen random bytes), the label hashed
// with `hash` and MGF1 of `mgf_hash`. A message longer than k − 2·hLen − 2
// or a seed of another length: CKR_DATA_LEN_RANGE.
CK_RV oaep_encode(std::uint32_t hash, std::uint32_t mgf_hash, std::span<const std::uint8_t> label,
                  std::span<const std::uint8_t> message, std::span<const std::uint8_t> seed,
                  std::span<std::uint8_t> em);
// EME-OAEP decoding of `em` (the k-byte result of the raw private
// operation). The message goes to `out` (which must hold k − 2·hLen − 2
// bytes) and its length to `length`. Every malformed encoding, a label that
// differs included, gives the one result CKR_ENCRYPTED_DATA_INVALID, decided
// without branching on the decrypted bytes; CKR_MECHANISM_INVALID for an
// identifier without a hash.
CK_RV oaep_decode(std::uint32_t hash, std::uint32_t mgf_hash, std::span<const std::uint8_t> label,
                  std::span<const std::uint8_t> em, std::span<std::uint8_t> out, std::size_t& length);

// A DER DigestInfo at the start of CKM_RSA_PKCS signing input: the hash it
// names and where its digest starts.
struct digest_info_match {
  std::uint32_t hash;
  std::size_t prefix_length;
};
// Tried in the order SHA-1, MD5, SHA-256, SHA-384, SHA-512, only for input of
// at least 20 bytes. Only a whole DigestInfo (prefix and a digest of the
// hash's length, nothing after it) counts.
std::optional<digest_info_match> match_digest_info(std::span<const std::uint8_t> data);

}  // namespace vt::rsa_padding
