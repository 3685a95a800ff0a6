/*
 * Builds and checks RSA message encodings in software. PSS and OAEP mask one part of the block
 * with an MGF1 hash stream seeded from another part, and their decoders undo the masks in the
 * reverse order. X9.31 places content between fixed header and trailer bytes. A table of
 * DigestInfo prefixes classifies raw PKCS#1 input. pss_encode and pss_verify both compute H
 * through pss_hash, while oaep_decode folds every check into one flag with branch-free byte tests,
 * so each malformed block gives the same result. mgf1_xor and oaep_decode zero their scratch
 * buffers before they return.
 */
#include "pkcs11/mechanisms/rsa_padding.h"

#include <algorithm>
#include <array>

#include <mbedtls/platform_util.h>

#include "pkcs11/mechanisms/card_hash.h"
#include "pkcs11/mechanisms/pkcs11_algo.h"

namespace vt::rsa_padding {

namespace {

// Value-initialised, so all eight bytes are zero; pss_hash feeds them ahead of mHash.
constexpr std::array<std::uint8_t, 8> pss_zeros{};

// H = Hash(8 zero bytes ‖ mHash ‖ salt).
CK_RV pss_hash(std::uint32_t hash, std::span<const std::uint8_t> m_hash, std::span<const std::uint8_t> salt,
               std::span<std::uint8_t> out) {
  // A start failure for an identifier with no hash is returned before any update. out must hold
  // the hash's size: pss_encode passes an hLen span and pss_verify a max_size array.
  card_hash h;
  if (CK_RV rv = h.start(hash); rv != CKR_OK) return rv;
  h.update(pss_zeros);
  h.update(m_hash);
  h.update(salt);
  h.finish(out);
  return CKR_OK;
}

// 0xFF when a == b, else 0, without a branch.
std::uint8_t equal_mask(std::uint8_t a, std::uint8_t b) {
  const unsigned diff = static_cast<unsigned>(a ^ b);
  // For a == b, diff is 0 and diff − 1 wraps to UINT_MAX, whose bits 8 to 15 are all set, giving
  // 0xFF. For any other pair diff is 1 to 255, so diff − 1 is at most 254 and the shift by 8
  // leaves 0.
  return static_cast<std::uint8_t>(((diff - 1U) >> 8) & 0xFFU);
}

// One accepted DigestInfo form: the identifier reported on a match, the digest length that must
// follow the prefix, and the prefix bytes.
struct digest_info_row {
  std::uint32_t hash;
  std::size_t digest_length;
  std::span<const std::uint8_t> prefix;
};

constexpr std::array<std::uint8_t, 15> sha1_prefix{0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2B, 0x0E,
                                                   0x03, 0x02, 0x1A, 0x05, 0x00, 0x04, 0x14};
constexpr std::array<std::uint8_t, 18> md5_prefix{0x30, 0x20, 0x30, 0x0C, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                                  0x86, 0xF7, 0x0D, 0x02, 0x05, 0x05, 0x00, 0x04, 0x10};
constexpr std::array<std::uint8_t, 19> sha256_prefix{0x30, 0x31, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                      0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
constexpr std::array<std::uint8_t, 19> sha384_prefix{0x30, 0x41, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                      0x65, 0x03, 0x04, 0x02, 0x02, 0x05, 0x00, 0x04, 0x30};
constexpr std::array<std::uint8_t, 19> sha512_prefix{0x30, 0x51, 0x30, 0x0D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                                      0x65, 0x03, 0x04, 0x02, 0x03, 0x05, 0x00, 0x04, 0x40};

// The total lengths, prefix plus digest, are 35, 34, 51, 67 and 83 bytes. They are all distinct,
// so at most one row can match an input of a given length.
constexpr std::array<digest_info_row, 5> digest_infos{{
    {card_algorithm::sha1, 20, sha1_prefix},
    {card_algorithm::md5, 16, md5_prefix},
    {card_algorithm::sha256, 32, sha256_prefix},
    {card_algorithm::sha384, 48, sha384_prefix},
    {card_algorithm::sha512, 64, sha512_prefix},
}};

}  // namespace

CK_RV mgf1_xor(std::uint32_t hash, std::span<const std::uint8_t> seed, std::span<std::uint8_t> target) {
  card_hash h;
  if (CK_RV rv = h.start(hash); rv != CKR_OK) return rv;
  std::array<std::uint8_t, card_hash::max_size> block{};
  std::size_t done = 0;
  for (std::uint32_t counter = 0; done < target.size(); ++counter) {
    const std::array<std::uint8_t, 4> c{static_cast<std::uint8_t>(counter >> 24),
                                        static_cast<std::uint8_t>(counter >> 16),
                                        static_cast<std::uint8_t>(counter >> 8), static_cast<std::uint8_t>(counter)};
    h.update(seed);
    h.update(c);
    h.finish(block);
    // Only the first n bytes of the last block are used. For a 223-byte target and a 32-byte hash,
    // counters 0 to 6 run and the seventh block contributes 31 bytes.
    const std::size_t n = std::min(h.size(), target.size() - done);
    for (std::size_t i = 0; i < n; ++i) target[done + i] ^= block[i];
    done += n;
  }
  // block held mask bytes, which XORed with the target would give back its earlier contents.
  mbedtls_platform_zeroize(block.data(), block.size());
  return CKR_OK;
}

CK_RV pss_encode(std::uint32_t hash, std::uint32_t mgf_hash, std::span<const std::uint8_t> m_hash,
                 std::span<const std::uint8_t> salt, std::span<std::uint8_t> em) {
  const std::size_t h_len = card_hash::size_of(hash);
  // Both identifiers are checked before em is written, so an unknown hash leaves em unchanged.
  if (h_len == 0 || card_hash::size_of(mgf_hash) == 0) return CKR_MECHANISM_INVALID;
  const std::size_t k = em.size();
  // k must hold H, the salt, the 0x01 separator and the 0xBC trailer; the zero run before the
  // separator may be empty.
  if (m_hash.size() != h_len || k < h_len + salt.size() + 2) return CKR_DATA_LEN_RANGE;
  std::ranges::fill(em, std::uint8_t{0});
  // For k = 256 with a 32-byte hash and a 32-byte salt, the separator is at 190, the salt at 191
  // to 222, H at 223 to 254 and the trailer at 255; DB is the first 223 bytes.
  const std::size_t separator = k - h_len - salt.size() - 2;
  em[separator] = 0x01;
  std::ranges::copy(salt, em.begin() + static_cast<std::ptrdiff_t>(separator + 1));
  const auto h = em.subspan(k - h_len - 1, h_len);
  // H is written in place before DB is masked, because mgf1_xor seeds the mask from it. The fill
  // has already left the bytes before the separator as the zero run.
  if (CK_RV rv = pss_hash(hash, m_hash, salt, h); rv != CKR_OK) return rv;
  if (CK_RV rv = mgf1_xor(mgf_hash, h, em.first(k - h_len - 1)); rv != CKR_OK) return rv;
  em[k - 1] = 0xBC;
  // Cleared after masking, because the mask can set the top bit.
  em[0] &= 0x7F;
  return CKR_OK;
}

bool pss_verify(std::uint32_t hash, std::uint32_t mgf_hash, std::span<const std::uint8_t> m_hash,
                std::size_t salt_length, std::span<const std::uint8_t> em) {
  const std::size_t h_len = card_hash::size_of(hash);
  const std::size_t k = em.size();
  // An unknown mgf_hash is not tested here; it surfaces as mgf1_xor's failure below.
  if (h_len == 0 || m_hash.size() != h_len || k < h_len + salt_length + 2) return false;
  if (em[k - 1] != 0xBC || (em[0] & 0x80) != 0) return false;
  const auto h = em.subspan(k - h_len - 1, h_len);
  // em is const, so DB is unmasked in a local copy. A DB longer than 512 bytes returns false.
  std::array<std::uint8_t, 512> db{};
  const std::size_t db_len = k - h_len - 1;
  if (db_len > db.size()) return false;
  std::copy_n(em.begin(), db_len, db.begin());
  if (mgf1_xor(mgf_hash, h, std::span(db).first(db_len)) != CKR_OK) return false;
  // Clears the bit the encoder forced to zero, so the zero-run test below ignores it.
  db[0] &= 0x7F;
  // DB = PS (zeros) ‖ 0x01 ‖ salt.
  const std::size_t separator = db_len - salt_length - 1;
  // The length check gives db_len ≥ salt_length + 1, so separator cannot wrap.
  const bool padding_zero = std::all_of(db.begin(), db.begin() + static_cast<std::ptrdiff_t>(separator),
                                        [](std::uint8_t b) { return b == 0; });
  if (!padding_zero || db[separator] != 0x01) return false;
  std::array<std::uint8_t, card_hash::max_size> expected{};
  // The salt is taken from the unmasked DB, so H is recomputed from the same three inputs the
  // encoder hashed.
  if (pss_hash(hash, m_hash, std::span(db).subspan(separator + 1, salt_length), expected) != CKR_OK) return false;
  return std::equal(h.begin(), h.end(), expected.begin());
}

CK_RV x931_pad(std::optional<std::uint8_t> hash_id, std::span<const std::uint8_t> data, std::span<std::uint8_t> out) {
  const std::size_t k = out.size();
  const std::size_t content = data.size() + (hash_id ? 1 : 0);
  // k ≥ 2 is tested first, so k − 2 cannot wrap.
  if (k < 2 || content > k - 2) return CKR_DATA_INVALID;
  // For k = 128 with 20 data bytes and a hash id, content is 21 and c is 105. 0x6B, 104 bytes of
  // 0xBB, 0xBA, 21 content bytes and 0xCC make 128.
  const std::size_t c = k - content - 2;
  std::size_t at = 0;
  // With c = 1 the header is just 0x6B 0xBA, with no 0xBB.
  if (c == 0) {
    out[at++] = 0x6A;
  } else {
    out[at++] = 0x6B;
    for (std::size_t i = 1; i < c; ++i) out[at++] = 0xBB;
    out[at++] = 0xBA;
  }
  std::ranges::copy(data, out.begin() + static_cast<std::ptrdiff_t>(at));
  at += data.size();
  if (hash_id) out[at++] = *hash_id;
  // at is now k − 1 in both branches.
  out[at] = 0xCC;
  return CKR_OK;
}

CK_RV x931_unpad(std::span<const std::uint8_t> in, std::span<const std::uint8_t>& content) {
  const std::size_t k = in.size();
  if (k < 2 || in[k - 1] != 0xCC) return CKR_DATA_INVALID;
  if (in[0] == 0x6A) {
    // The content is everything between the header and the trailer, k − 2 bytes, possibly none.
    content = in.subspan(1, k - 2);
    return CKR_OK;
  }
  if (in[0] != 0x6B) return CKR_DATA_INVALID;
  // 0xBB bytes, possibly none, up to the 0xBA that ends the padding.
  for (std::size_t i = 1; i + 1 < k; ++i) {
    if (in[i] == 0xBA) {
      // The content stops before the trailer. For the block 6B BB BA 11 22 CC, i is 2 and the
      // content is the two bytes at 3 and 4.
      content = in.subspan(i + 1, k - i - 2);
      return CKR_OK;
    }
    if (in[i] != 0xBB) return CKR_DATA_INVALID;
  }
  // No 0xBA was found before the trailer.
  return CKR_DATA_INVALID;
}

std::optional<std::uint8_t> x931_hash_id(std::uint32_t hash) {
  switch (hash) {
    case card_algorithm::sha1: return 0x33;
    case card_algorithm::sha256: return 0x34;
    case card_algorithm::sha512: return 0x35;
    case card_algorithm::sha384: return 0x36;
    default: return std::nullopt;
  }
}

CK_RV oaep_encode(std::uint32_t hash, std::uint32_t mgf_hash, std::span<const std::uint8_t> label,
                  std::span<const std::uint8_t> message, std::span<const std::uint8_t> seed,
                  std::span<std::uint8_t> em) {
  const std::size_t h_len = card_hash::size_of(hash);
  if (h_len == 0 || card_hash::size_of(mgf_hash) == 0) return CKR_MECHANISM_INVALID;
  const std::size_t k = em.size();
  // The bound keeps the 0x01 at or after lHash. For k = 256 and a 32-byte hash, DB is 223 bytes
  // and the longest message is 190, which puts the separator at index 32, right after lHash, with
  // no zero bytes.
  if (seed.size() != h_len || k < 2 * h_len + 2 || message.size() > k - 2 * h_len - 2) return CKR_DATA_LEN_RANGE;
  // EM = 0x00 ‖ maskedSeed ‖ maskedDB, DB = lHash ‖ zeros ‖ 0x01 ‖ M.
  std::ranges::fill(em, std::uint8_t{0});
  const auto masked_seed = em.subspan(1, h_len);
  const auto db = em.subspan(1 + h_len);
  // lHash goes at the start of DB; the fill has left the zeros between it and the separator.
  if (CK_RV rv = card_hash::digest(hash, label, db.first(h_len)); rv != CKR_OK) return rv;
  db[db.size() - message.size() - 1] = 0x01;
  std::ranges::copy(message, db.end() - static_cast<std::ptrdiff_t>(message.size()));
  std::ranges::copy(seed, masked_seed.begin());
  // DB is masked first, because the seed's mask is derived from maskedDB. em[0] stays 0 from the
  // fill.
  if (CK_RV rv = mgf1_xor(mgf_hash, seed, db); rv != CKR_OK) return rv;
  return mgf1_xor(mgf_hash, db, masked_seed);
}

CK_RV oaep_decode(std::uint32_t hash, std::uint32_t mgf_hash, std::span<const std::uint8_t> label,
                  std::span<const std::uint8_t> em, std::span<std::uint8_t> out, std::size_t& length) {
  const std::size_t h_len = card_hash::size_of(hash);
  if (h_len == 0 || card_hash::size_of(mgf_hash) == 0) return CKR_MECHANISM_INVALID;
  const std::size_t k = em.size();
  // The length of the encoding is public: no secret in this test.
  if (k < 2 * h_len + 2 || k > 512) return CKR_ENCRYPTED_DATA_INVALID;

  // em is copied because unmasking works in place; the 512-byte limit above keeps the copy in
  // bounds.
  std::array<std::uint8_t, 512> buf{};
  std::ranges::copy(em, buf.begin());
  const auto seed = std::span(buf).subspan(1, h_len);
  const auto db = std::span(buf).subspan(1 + h_len, k - h_len - 1);
  // Reverse of oaep_encode: the seed's mask comes from maskedDB, then DB's mask comes from the
  // recovered seed. A failing step skips the later ones, and its code is returned.
  CK_RV rv = mgf1_xor(mgf_hash, db, seed);
  if (rv == CKR_OK) rv = mgf1_xor(mgf_hash, seed, db);
  std::array<std::uint8_t, card_hash::max_size> l_hash{};
  if (rv == CKR_OK) rv = card_hash::digest(hash, label, l_hash);
  if (rv != CKR_OK) {
    mbedtls_platform_zeroize(buf.data(), buf.size());
    return rv;
  }

  // Every check folds into `bad`; the zero run is measured without a branch.
  unsigned bad = buf[0];
  // Any difference between the recovered lHash and the label's hash sets bad.
  for (std::size_t i = 0; i < h_len; ++i) bad |= static_cast<unsigned>(db[i] ^ l_hash[i]);
  std::size_t pad_len = 0;
  std::uint8_t pad_done = 0;
  for (std::size_t i = h_len; i < db.size(); ++i) {
    // pad_done turns 0xFF at the first non-zero byte and stays so; until then each zero byte adds
    // 1 to pad_len. For 00 00 01 4D after lHash, pad_len is 2.
    pad_done |= static_cast<std::uint8_t>(~equal_mask(db[i], 0));
    pad_len += static_cast<std::size_t>(static_cast<std::uint8_t>(~pad_done) & 1U);
  }
  // The byte after the zeros must be 0x01; read from a clamped position so
  // that an all-zero block stays in bounds.
  const std::size_t separator = std::min(h_len + pad_len, db.size() - 1);
  bad |= static_cast<unsigned>(db[separator] ^ 0x01U);
  // Also set when the zero run reaches the end of DB, so that no separator exists.
  bad |= static_cast<unsigned>(h_len + pad_len >= db.size());
  // In the example above, separator is hLen + 2 and the message is the single byte 0x4D.
  const std::size_t message = db.size() - separator - 1;
  // An out buffer too small for the message folds into the same single error.
  bad |= static_cast<unsigned>(message > out.size());

  if (bad != 0) {
    mbedtls_platform_zeroize(buf.data(), buf.size());
    return CKR_ENCRYPTED_DATA_INVALID;
  }
  std::copy_n(db.begin() + static_cast<std::ptrdiff_t>(separator + 1), message, out.begin());
  length = message;
  // buf held the decrypted block, so it is cleared on success as well.
  mbedtls_platform_zeroize(buf.data(), buf.size());
  return CKR_OK;
}

std::optional<digest_info_match> match_digest_info(std::span<const std::uint8_t> data) {
  if (data.size() < 20) return std::nullopt;
  for (const digest_info_row& row : digest_infos) {
    if (data.size() != row.prefix.size() + row.digest_length) continue;
    // The returned prefix length is where the digest starts in data.
    if (std::equal(row.prefix.begin(), row.prefix.end(), data.begin())) return digest_info_match{row.hash, row.prefix.size()};
  }
  return std::nullopt;
}

}  // namespace vt::rsa_padding
