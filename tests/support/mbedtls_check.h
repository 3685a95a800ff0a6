// The reference functions of openssl_check.h answered by mbed TLS, for the
// Windows build, which has no OpenSSL: public keys from the module's
// attribute values, signature checks, encryption to a token key, the raw
// RSA operations, signatures and decryptions with software keys of its own,
// digests and block ciphers. They take OpenSSL's digest, cipher and curve
// names and its numbers for the RSA paddings.
//
// mbed TLS gives the digests, the RSA and EC arithmetic, PKCS#1 v1.5,
// ECDSA and the ciphers. The EMSA-PSS, EME-OAEP and X9.31 encodings are
// written out here (RFC 8017; X9.31 as OpenSSL makes and reads it): mbed TLS
// 2.28 takes one hash for the message and MGF1, and has no X9.31.
// tests/unit/reference holds these answers and OpenSSL's side by side on
// Linux.
#pragma once

#include <mbedtls/cipher.h>
#include <mbedtls/ctr_drbg.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/entropy.h>
#include <mbedtls/md.h>
#include <mbedtls/rsa.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string_view>

#include "tests/support/test_bytes.h"

namespace vt::test::mbed {

// OpenSSL's numbers for the RSA paddings.
inline constexpr int pkcs1_padding = 1;
inline constexpr int no_padding = 3;
inline constexpr int x931_padding = 5;
inline constexpr int pss_padding = 6;

// An RSA key (public, or private when generated here) or an EC public key.
struct key {
  key() {
    mbedtls_rsa_init(&rsa, MBEDTLS_RSA_PKCS_V15, MBEDTLS_MD_NONE);
    mbedtls_ecp_group_init(&group);
    mbedtls_ecp_point_init(&point);
  }
  ~key() {
    mbedtls_rsa_free(&rsa);
    mbedtls_ecp_group_free(&group);
    mbedtls_ecp_point_free(&point);
  }
  key(const key&) = delete;
  key& operator=(const key&) = delete;

  bool is_ec = false;
  mbedtls_rsa_context rsa;
  mbedtls_ecp_group group;
  mbedtls_ecp_point point;
};
using pkey = std::unique_ptr<key>;

class mpi {
 public:
  mpi() { mbedtls_mpi_init(&v); }
  ~mpi() { mbedtls_mpi_free(&v); }
  mpi(const mpi&) = delete;
  mpi& operator=(const mpi&) = delete;
  mbedtls_mpi v;
};

// Random bytes for padding, salts and key generation: a CTR-DRBG seeded from
// the system's entropy, one for the program.
class random_source {
 public:
  random_source() {
    mbedtls_entropy_init(&entropy_);
    mbedtls_ctr_drbg_init(&drbg_);
    (void)mbedtls_ctr_drbg_seed(&drbg_, mbedtls_entropy_func, &entropy_, nullptr, 0);
  }
  ~random_source() {
    mbedtls_ctr_drbg_free(&drbg_);
    mbedtls_entropy_free(&entropy_);
  }
  random_source(const random_source&) = delete;
  random_source& operator=(const random_source&) = delete;

  static int draw(void* self, unsigned char* out, std::size_t n) {
    return mbedtls_ctr_drbg_random(&static_cast<random_source*>(self)->drbg_, out, n);
  }

 private:
  mbedtls_entropy_context entropy_;
  mbedtls_ctr_drbg_context drbg_;
};
inline random_source& rng() {
  static random_source source;
  return source;
}

inline const mbedtls_md_info_t* md_info(const char* name) {
  return name == nullptr ? nullptr : mbedtls_md_info_from_string(name);
}
inline mbedtls_md_type_t md_type(const char* name) {
  const mbedtls_md_info_t* info = md_info(name);
  return info == nullptr ? MBEDTLS_MD_NONE : mbedtls_md_get_type(info);
}

inline bytes digest(const char* name, const bytes& data) {
  const mbedtls_md_info_t* info = md_info(name);
  if (info == nullptr) return {};
  bytes out(mbedtls_md_get_size(info));
  return mbedtls_md(info, data.data(), data.size(), out.data()) == 0 ? out : bytes{};
}

inline bool is_rsa(const key* k) { return k != nullptr && !k->is_ec && mbedtls_rsa_get_len(&k->rsa) > 0; }

// An RSA public key from CKA_MODULUS and CKA_PUBLIC_EXPONENT.
inline pkey rsa_public(const bytes& n, const bytes& e) {
  auto k = std::make_unique<key>();
  if (n.empty() || e.empty() ||
      mbedtls_rsa_import_raw(&k->rsa, n.data(), n.size(), nullptr, 0, nullptr, 0, nullptr, 0, e.data(), e.size()) != 0 ||
      mbedtls_rsa_complete(&k->rsa) != 0 || mbedtls_rsa_check_pubkey(&k->rsa) != 0)
    return nullptr;
  return k;
}

// A fresh RSA key pair with the public exponent 65537.
inline pkey rsa_generate(unsigned bits) {
  auto k = std::make_unique<key>();
  if (mbedtls_rsa_gen_key(&k->rsa, random_source::draw, &rng(), bits, 65537) != 0) return nullptr;
  return k;
}

// An EC public key from the raw point 04 ‖ X ‖ Y on a named curve
// ("prime256v1", "secp384r1", "secp521r1").
inline pkey ec_public(const char* curve, const bytes& point) {
  const std::string_view name = curve;
  const mbedtls_ecp_curve_info* info = mbedtls_ecp_curve_info_from_name(name == "prime256v1" ? "secp256r1" : curve);
  auto k = std::make_unique<key>();
  k->is_ec = true;
  if (info == nullptr || mbedtls_ecp_group_load(&k->group, info->grp_id) != 0 ||
      mbedtls_ecp_point_read_binary(&k->group, &k->point, point.data(), point.size()) != 0 ||
      mbedtls_ecp_check_pubkey(&k->group, &k->point) != 0)
    return nullptr;
  return k;
}

// The raw public operation: in^e mod n, of the modulus length; a shorter
// input is taken as a number. Empty when the input is not below n.
inline bytes rsa_public_raw(key* k, const bytes& in) {
  if (!is_rsa(k)) return {};
  const std::size_t length = mbedtls_rsa_get_len(&k->rsa);
  if (in.size() > length) return {};
  bytes block(length - in.size(), 0);
  block.insert(block.end(), in.begin(), in.end());
  bytes out(length);
  return mbedtls_rsa_public(&k->rsa, block.data(), out.data()) == 0 ? out : bytes{};
}

// The raw private operation of a key generated here, on an input of the
// modulus length.
inline bytes rsa_private_raw(key* k, const bytes& in) {
  if (!is_rsa(k) || in.size() != mbedtls_rsa_get_len(&k->rsa)) return {};
  bytes out(in.size());
  return mbedtls_rsa_private(&k->rsa, random_source::draw, &rng(), in.data(), out.data()) == 0 ? out : bytes{};
}

// n − v, of n's length (v below n); big-endian.
inline bytes complement(const bytes& n, const bytes& v) {
  mpi a, b;
  bytes out(n.size());
  if (mbedtls_mpi_read_binary(&a.v, n.data(), n.size()) != 0 || mbedtls_mpi_read_binary(&b.v, v.data(), v.size()) != 0 ||
      mbedtls_mpi_sub_mpi(&a.v, &a.v, &b.v) != 0 || mbedtls_mpi_write_binary(&a.v, out.data(), out.size()) != 0)
    return {};
  return out;
}

// The modulus or public exponent of an RSA key ("n", "e"), big-endian.
inline bytes rsa_component(key* k, const char* name) {
  const std::string_view which = name;
  if (!is_rsa(k) || (which != "n" && which != "e")) return {};
  mpi value;
  if (mbedtls_rsa_export(&k->rsa, which == "n" ? &value.v : nullptr, nullptr, nullptr, nullptr,
                         which == "e" ? &value.v : nullptr) != 0)
    return {};
  bytes out(mbedtls_mpi_size(&value.v));
  return mbedtls_mpi_write_binary(&value.v, out.data(), out.size()) == 0 ? out : bytes{};
}

inline bytes hash_with(const mbedtls_md_info_t* md, const bytes& data) {
  bytes out(mbedtls_md_get_size(md));
  return mbedtls_md(md, data.data(), data.size(), out.data()) == 0 ? out : bytes{};
}

// MGF1 of `seed`, `length` bytes.
inline bytes mgf1(const mbedtls_md_info_t* md, const bytes& seed, std::size_t length) {
  bytes mask;
  for (std::uint32_t counter = 0; mask.size() < length; ++counter) {
    bytes block = seed;
    for (int shift = 24; shift >= 0; shift -= 8) block.push_back(static_cast<std::uint8_t>(counter >> shift));
    const bytes h = hash_with(md, block);
    mask.insert(mask.end(), h.begin(), h.end());
  }
  mask.resize(length);
  return mask;
}

inline void mask_with(bytes& data, const bytes& mask) {
  for (std::size_t i = 0; i < data.size(); ++i) data[i] ^= mask[i];
}

inline std::size_t modulus_bits(key* k) { return mbedtls_mpi_bitlen(&k->rsa.N); }

// RSASSA-PSS with every parameter named: the message hash, MGF1's hash and
// the salt length (-1: the hash's length).
struct pss_scheme {
  const char* digest;
  const char* mgf1;
  int salt;
};

// An EMSA-PSS signature check; `prehashed`: `message` is already the digest.
inline bool pss_verifies(key* k, pss_scheme s, const bytes& message, const bytes& signature, bool prehashed = false) {
  const mbedtls_md_info_t* md = md_info(s.digest);
  const mbedtls_md_info_t* mgf = md_info(s.mgf1);
  if (!is_rsa(k) || md == nullptr || mgf == nullptr || signature.size() != mbedtls_rsa_get_len(&k->rsa)) return false;
  const bytes m_hash = prehashed ? message : hash_with(md, message);
  const std::size_t h_length = mbedtls_md_get_size(md);
  const std::size_t salt = s.salt < 0 ? h_length : static_cast<std::size_t>(s.salt);
  const std::size_t em_bits = modulus_bits(k) - 1, em_length = (em_bits + 7) / 8;
  bytes em = rsa_public_raw(k, signature);
  if (em.empty() || m_hash.size() != h_length) return false;
  if (em.size() > em_length) {
    if (em[0] != 0) return false;
    em.erase(em.begin());
  }
  const auto top_mask = static_cast<std::uint8_t>(0xFF >> (8 * em_length - em_bits));
  if (em_length < h_length + salt + 2 || em.back() != 0xBC || (em[0] & ~top_mask) != 0) return false;
  const auto db_end = em.begin() + static_cast<std::ptrdiff_t>(em_length - h_length - 1);
  bytes db(em.begin(), db_end);
  const bytes h(db_end, em.end() - 1);
  mask_with(db, mgf1(mgf, h, db.size()));
  db[0] &= top_mask;
  const std::size_t one = em_length - h_length - salt - 2;
  if (std::any_of(db.begin(), db.begin() + static_cast<std::ptrdiff_t>(one), [](std::uint8_t b) { return b != 0; }) ||
      db[one] != 0x01)
    return false;
  const bytes m_prime = concat(concat(bytes(8, 0), m_hash), bytes(db.end() - static_cast<std::ptrdiff_t>(salt), db.end()));
  return hash_with(md, m_prime) == h;
}

// A PSS signature over the digest of `message` with a key generated here.
inline bytes pss_sign(key* k, pss_scheme s, const bytes& message) {
  const mbedtls_md_info_t* md = md_info(s.digest);
  const mbedtls_md_info_t* mgf = md_info(s.mgf1);
  if (!is_rsa(k) || md == nullptr || mgf == nullptr) return {};
  const std::size_t h_length = mbedtls_md_get_size(md);
  const std::size_t salt_length = s.salt < 0 ? h_length : static_cast<std::size_t>(s.salt);
  const std::size_t em_bits = modulus_bits(k) - 1, em_length = (em_bits + 7) / 8;
  if (em_length < h_length + salt_length + 2) return {};
  bytes salt(salt_length);
  if (random_source::draw(&rng(), salt.data(), salt.size()) != 0) return {};
  const bytes h = hash_with(md, concat(concat(bytes(8, 0), hash_with(md, message)), salt));
  bytes db = concat(concat(bytes(em_length - salt_length - h_length - 2, 0), bytes{0x01}), salt);
  mask_with(db, mgf1(mgf, h, db.size()));
  db[0] &= static_cast<std::uint8_t>(0xFF >> (8 * em_length - em_bits));
  const bytes em = concat(concat(db, h), bytes{0xBC});
  return rsa_private_raw(k, concat(bytes(mbedtls_rsa_get_len(&k->rsa) - em_length, 0), em));
}

// OAEP with every parameter named; an empty label is none.
struct oaep_scheme {
  const char* digest;
  const char* mgf1;
  bytes label;
};

inline bytes oaep_encrypt(key* k, const oaep_scheme& s, const bytes& plain) {
  const mbedtls_md_info_t* md = md_info(s.digest);
  const mbedtls_md_info_t* mgf = md_info(s.mgf1);
  if (!is_rsa(k) || md == nullptr || mgf == nullptr) return {};
  const std::size_t length = mbedtls_rsa_get_len(&k->rsa), h_length = mbedtls_md_get_size(md);
  if (length < 2 * h_length + 2 || plain.size() > length - 2 * h_length - 2) return {};
  bytes db = concat(concat(hash_with(md, s.label), bytes(length - plain.size() - 2 * h_length - 2, 0)), bytes{0x01});
  db = concat(db, plain);
  bytes seed(h_length);
  if (random_source::draw(&rng(), seed.data(), seed.size()) != 0) return {};
  mask_with(db, mgf1(mgf, seed, db.size()));
  mask_with(seed, mgf1(mgf, db, seed.size()));
  return rsa_public_raw(k, concat(concat(bytes{0x00}, seed), db));
}

// Empty when the ciphertext does not decrypt.
inline bytes oaep_decrypt(key* k, const oaep_scheme& s, const bytes& cipher) {
  const mbedtls_md_info_t* md = md_info(s.digest);
  const mbedtls_md_info_t* mgf = md_info(s.mgf1);
  if (!is_rsa(k) || md == nullptr || mgf == nullptr) return {};
  const std::size_t length = mbedtls_rsa_get_len(&k->rsa), h_length = mbedtls_md_get_size(md);
  const bytes em = rsa_private_raw(k, cipher);
  if (em.empty() || length < 2 * h_length + 2) return {};
  bytes seed(em.begin() + 1, em.begin() + 1 + static_cast<std::ptrdiff_t>(h_length));
  bytes db(em.begin() + 1 + static_cast<std::ptrdiff_t>(h_length), em.end());
  mask_with(seed, mgf1(mgf, db, seed.size()));
  mask_with(db, mgf1(mgf, seed, db.size()));
  const auto l_hash_end = db.begin() + static_cast<std::ptrdiff_t>(h_length);
  const auto one = std::find_if(l_hash_end, db.end(), [](std::uint8_t b) { return b != 0; });
  if (em[0] != 0 || bytes(db.begin(), l_hash_end) != hash_with(md, s.label) || one == db.end() || *one != 0x01)
    return {};
  return bytes(one + 1, db.end());
}

// What a signature is checked as.
struct rsa_scheme {
  int padding;         // pkcs1_padding, pss_padding, x931_padding
  const char* digest;  // hash of the message; null: the data is signed as given
};

// The content of an X9.31 block as OpenSSL reads it: the public result, or
// n minus it when its last nibble is not 0xC, is 6A or 6B BB…BB BA, then
// the content, then CC.
inline std::optional<bytes> x931_content(key* k, const bytes& signature) {
  if (!is_rsa(k) || signature.size() != mbedtls_rsa_get_len(&k->rsa)) return std::nullopt;
  bytes block = rsa_public_raw(k, signature);
  if (block.empty()) return std::nullopt;
  if ((block.back() & 0x0F) != 0x0C) block = complement(rsa_component(k, "n"), block);
  if (block.size() < 2 || block.back() != 0xCC || (block[0] != 0x6A && block[0] != 0x6B)) return std::nullopt;
  std::size_t start = 1;
  if (block[0] == 0x6B) {
    while (start < block.size() - 1 && block[start] == 0xBB) ++start;
    if (start == 1 || start == block.size() - 1 || block[start] != 0xBA) return std::nullopt;
    ++start;
  }
  return bytes(block.begin() + static_cast<std::ptrdiff_t>(start), block.end() - 1);
}

// The X9.31 hash identifier of a digest, as OpenSSL knows them.
inline std::optional<std::uint8_t> x931_hash_id(const char* digest_name) {
  switch (md_type(digest_name)) {
    case MBEDTLS_MD_SHA1: return 0x33;
    case MBEDTLS_MD_SHA256: return 0x34;
    case MBEDTLS_MD_SHA384: return 0x36;
    case MBEDTLS_MD_SHA512: return 0x35;
    default: return std::nullopt;
  }
}

// An ANSI X9.31 signature over a digest of `digest_name`.
inline bool x931_verifies(key* k, const char* digest_name, const bytes& digest, const bytes& signature) {
  const auto id = x931_hash_id(digest_name);
  const auto content = x931_content(k, signature);
  return id && content && *content == concat(digest, bytes{*id});
}

// An X9.31 signature over a digest with a key generated here: the smaller
// of s and n − s, as OpenSSL signs.
inline bytes x931_sign(key* k, const char* digest_name, const bytes& digest) {
  const auto id = x931_hash_id(digest_name);
  if (!is_rsa(k) || !id) return {};
  const bytes content = concat(digest, bytes{*id});
  const std::size_t length = mbedtls_rsa_get_len(&k->rsa);
  if (length < content.size() + 2) return {};
  const std::size_t padding = length - content.size() - 2;
  bytes block = padding == 0 ? bytes{0x6A} : concat(concat(bytes{0x6B}, bytes(padding - 1, 0xBB)), bytes{0xBA});
  block = concat(concat(block, content), bytes{0xCC});
  const bytes s = rsa_private_raw(k, block);
  if (s.empty()) return {};
  const bytes other = complement(rsa_component(k, "n"), s);
  return other < s ? other : s;
}

// A signature over `message`, hashed with `scheme.digest` when one is named.
// PSS takes a salt of the digest's length.
inline bool rsa_verifies(key* k, rsa_scheme scheme, const bytes& message, const bytes& signature) {
  if (!is_rsa(k) || signature.size() != mbedtls_rsa_get_len(&k->rsa)) return false;
  const bytes hash = scheme.digest == nullptr ? message : digest(scheme.digest, message);
  if (hash.empty() && scheme.digest != nullptr) return false;
  switch (scheme.padding) {
    case pkcs1_padding:
      return mbedtls_rsa_rsassa_pkcs1_v15_verify(&k->rsa, nullptr, nullptr, MBEDTLS_RSA_PUBLIC, md_type(scheme.digest),
                                                 static_cast<unsigned>(hash.size()), hash.data(),
                                                 signature.data()) == 0;
    case pss_padding:
      return scheme.digest != nullptr && pss_verifies(k, {scheme.digest, scheme.digest, -1}, hash, signature, true);
    case x931_padding: return scheme.digest != nullptr && x931_verifies(k, scheme.digest, hash, signature);
    default: return false;
  }
}

// The raw public operation: signature^e mod n, of the modulus length, or
// the content of a PKCS#1 v1.5 block (pkcs1_padding).
inline bytes rsa_recover(key* k, int padding, const bytes& signature) {
  bytes block = rsa_public_raw(k, signature);
  if (padding == no_padding || block.empty()) return block;
  if (padding != pkcs1_padding || block[0] != 0x00 || block[1] != 0x01) return {};
  const auto end = std::find_if(block.begin() + 2, block.end(), [](std::uint8_t b) { return b != 0xFF; });
  if (end == block.end() || *end != 0x00 || end - block.begin() < 10) return {};
  return bytes(end + 1, block.end());
}

// PKCS#1 v1.5 (oaep_digest null) or OAEP encryption to the key; OAEP's
// MGF1 takes the same hash.
inline bytes rsa_encrypt(key* k, const bytes& plain, const char* oaep_digest = nullptr) {
  if (oaep_digest != nullptr) return oaep_encrypt(k, {oaep_digest, oaep_digest, {}}, plain);
  if (!is_rsa(k)) return {};
  bytes out(mbedtls_rsa_get_len(&k->rsa));
  return mbedtls_rsa_rsaes_pkcs1_v15_encrypt(&k->rsa, random_source::draw, &rng(), MBEDTLS_RSA_PUBLIC, plain.size(),
                                             plain.data(), out.data()) == 0
             ? out
             : bytes{};
}

// An ECDSA signature r ‖ s over `message` (hashed with `digest`, or taken
// as the hash when digest is null).
inline bool ecdsa_verifies(key* k, const char* digest_name, const bytes& message, const bytes& rs) {
  if (k == nullptr || !k->is_ec || rs.empty() || rs.size() % 2 != 0) return false;
  const bytes hash = digest_name == nullptr ? message : digest(digest_name, message);
  const std::size_t half = rs.size() / 2;
  mpi r, s;
  return !hash.empty() && mbedtls_mpi_read_binary(&r.v, rs.data(), half) == 0 &&
         mbedtls_mpi_read_binary(&s.v, rs.data() + half, half) == 0 &&
         mbedtls_ecdsa_verify(&k->group, hash.data(), hash.size(), &k->point, &r.v, &s.v) == 0;
}

// Encryption with a block cipher by OpenSSL's name ("AES-256-CBC",
// "AES-128-ECB"), padded as OpenSSL pads (PKCS#7).
inline bytes cipher_encrypt(const char* name, const bytes& key_value, const bytes& iv, const bytes& in) {
  const mbedtls_cipher_info_t* info = mbedtls_cipher_info_from_string(name);
  if (info == nullptr) return {};
  mbedtls_cipher_context_t ctx;
  mbedtls_cipher_init(&ctx);
  bool ok = mbedtls_cipher_setup(&ctx, info) == 0 &&
            mbedtls_cipher_setkey(&ctx, key_value.data(), static_cast<int>(key_value.size() * 8), MBEDTLS_ENCRYPT) == 0;
  const std::size_t block = ok ? mbedtls_cipher_get_block_size(&ctx) : 1;
  bytes out(in.size() + block);
  std::size_t total = 0;
  if (ok && mbedtls_cipher_get_cipher_mode(&ctx) == MBEDTLS_MODE_ECB) {
    // mbed TLS takes ECB one block at a time, and pads nothing.
    bytes padded = in;
    padded.insert(padded.end(), block - in.size() % block, static_cast<std::uint8_t>(block - in.size() % block));
    for (std::size_t at = 0; ok && at < padded.size(); at += block) {
      std::size_t n = 0;
      ok = mbedtls_cipher_update(&ctx, padded.data() + at, block, out.data() + at, &n) == 0;
      total += n;
    }
  } else if (ok) {
    ok = mbedtls_cipher_crypt(&ctx, iv.data(), iv.size(), in.data(), in.size(), out.data(), &total) == 0;
  }
  mbedtls_cipher_free(&ctx);
  out.resize(ok ? total : 0);
  return out;
}

}  // namespace vt::test::mbed
