// Card algorithm identifiers (32-bit, sent big-endian inside command data)
// and the symmetric key table.
#pragma once

#include <cstdint>

namespace vt {

inline constexpr std::uint32_t ALG_MD5 = 0x40000000;
inline constexpr std::uint32_t ALG_SHA1 = 0x40000011;
inline constexpr std::uint32_t ALG_SHA224 = 0x40000012;
inline constexpr std::uint32_t ALG_SHA256 = 0x40000013;
inline constexpr std::uint32_t ALG_SHA384 = 0x40000014;
inline constexpr std::uint32_t ALG_SHA512 = 0x40000015;
inline constexpr std::uint32_t ALG_RSA_1024 = 0x40001000;
inline constexpr std::uint32_t ALG_RSA_2048 = 0x40001001;
inline constexpr std::uint32_t ALG_EC_256 = 0x40001010;
inline constexpr std::uint32_t ALG_EC_521 = 0x40001011;
inline constexpr std::uint32_t ALG_AES128_ECB = 0x40002000;
inline constexpr std::uint32_t ALG_AES128_CBC = 0x40002001;
inline constexpr std::uint32_t ALG_AES192_ECB = 0x40002010;
inline constexpr std::uint32_t ALG_AES192_CBC = 0x40002011;
inline constexpr std::uint32_t ALG_AES256_ECB = 0x40002020;
inline constexpr std::uint32_t ALG_AES256_CBC = 0x40002021;
inline constexpr std::uint32_t ALG_DES3_2KEY_ECB = 0x40002110;
inline constexpr std::uint32_t ALG_DES3_2KEY_CBC = 0x40002111;
inline constexpr std::uint32_t ALG_DES3_3KEY_ECB = 0x40002120;
inline constexpr std::uint32_t ALG_DES3_3KEY_CBC = 0x40002121;
inline constexpr std::uint32_t ALG_NONE = 0x4FFFFFFF;

// One table entry; strength and key length disagree for triple DES, where a 16-byte key counts 80
// bits and a 24-byte key 112.
struct sym_key_info {
  std::uint32_t strength_bits = 0;
  std::uint32_t key_length = 0;  // bytes
  // In bytes like key_length: 16 for every AES row, 8 for every triple-DES row.
  std::uint32_t block_length = 0;
};

// The entry of a symmetric identifier; all zero for any other identifier.
constexpr sym_key_info sym_key_lookup(std::uint32_t algorithm) {
  // Only identifiers with neither bit of this mask return here; all the constants above carry the
  // high bit, so they reach the table scan.
  if ((algorithm & 0x40002000u) == 0) return {};
  struct row {
    std::uint32_t id;
    sym_key_info info;
  };
  // Each ECB identifier shares its figures with the CBC one for the same key, since the mode
  // changes neither key nor block size.
  constexpr row table[] = {
      {ALG_AES128_ECB, {128, 16, 16}},   {ALG_AES128_CBC, {128, 16, 16}},
      {ALG_AES192_ECB, {192, 24, 16}},   {ALG_AES192_CBC, {192, 24, 16}},
      {ALG_AES256_ECB, {256, 32, 16}},   {ALG_AES256_CBC, {256, 32, 16}},
      {ALG_DES3_2KEY_ECB, {80, 16, 8}},  {ALG_DES3_2KEY_CBC, {80, 16, 8}},
      {ALG_DES3_3KEY_ECB, {112, 24, 8}}, {ALG_DES3_3KEY_CBC, {112, 24, 8}},
  };
  for (const auto& r : table)
    if (r.id == algorithm) return r.info;
  // ALG_NONE, the hash and the asymmetric identifiers end here with all zeros, so a key_length of
  // 0 marks an identifier with no symmetric entry.
  return {};
}

}  // namespace vt
