// pkcs11_algo: what a context needs to know about its mechanism: the card's
// identifier for the hash or cipher, the cipher block size, the digest size,
// whether the mechanism pads, and the key length.
#pragma once

#include <cstdint>

#include <p11-kit/pkcs11.h>

namespace vt {

class pkcs11_object;

struct pkcs11_algo {
  // Only block_cipher is ever tested; the two hash codes are kept as the
  // card's descriptors give them (MD5 and the PSS mechanisms 2, the rest 3).
  enum kind_code : std::uint32_t { other = 0, block_cipher = 1, hash_2 = 2, hash_3 = 3 };

  std::uint32_t card_algorithm_id = 0;  // 0: the card has none for the mechanism
  CK_ULONG key_length = 0;              // the key's CKA_VALUE_LEN, else block_size
  CK_ULONG block_size = 0;              // bytes; 0 for non-ciphers
  CK_ULONG digest_length = 0;           // bytes; 0 for non-hashes
  bool pad = false;                     // the _CBC_PAD mechanisms
  bool chained = false;                 // the CBC mechanisms: they start from an IV of one block
  kind_code kind = other;

  // Descriptor of a mechanism; `key` (may be null) gives key_length.
  static pkcs11_algo build(CK_MECHANISM_TYPE type, const pkcs11_object* key = nullptr);
};

// Card algorithm identifiers of the hashes and symmetric ciphers.
namespace card_algorithm {
inline constexpr std::uint32_t md5 = 0x40000000;
inline constexpr std::uint32_t sha1 = 0x40000011;
inline constexpr std::uint32_t sha224 = 0x40000012;
inline constexpr std::uint32_t sha256 = 0x40000013;
inline constexpr std::uint32_t sha384 = 0x40000014;
inline constexpr std::uint32_t sha512 = 0x40000015;
inline constexpr std::uint32_t sha512_224 = 0x40000016;
inline constexpr std::uint32_t sha512_256 = 0x40000017;
inline constexpr std::uint32_t aes_ecb = 0x40002000;
inline constexpr std::uint32_t aes_cbc = 0x40002001;
inline constexpr std::uint32_t des = 0x40002100;
inline constexpr std::uint32_t des3_ecb = 0x40002120;
inline constexpr std::uint32_t des3_cbc = 0x40002121;
}  // namespace card_algorithm

}  // namespace vt
