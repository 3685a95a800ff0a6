// Key-pair commands: generation, import, export and the private-key operations.
#include <cstring>

#include "simulator/card/card.h"
#include "simulator/card/status.h"
#include "simulator/crypto/asym.h"
#include "simulator/crypto/key_wrap.h"

namespace vtsim {
namespace {

// RSA public blob: bit length (4), modulus (256) and exponent (4).
constexpr std::size_t kRsaBlob = 264;
// EC public blob: bit length (4), X (68), Y (68) and four zero bytes.
constexpr std::size_t kEcBlob = 144;
// Unwrapped RSA private blob: bit length at 0, d at 4..259, p at 260..387 and q at 388..515 are
// the fields read.
constexpr std::size_t kRsaPrivateBlob = 904;
// Unwrapped EC private blob: bit length (4) and the 68-byte scalar.
constexpr std::size_t kEcPrivateBlob = 72;
// Coordinate and scalar field width; 68 bytes hold the 521-bit values.
constexpr std::size_t kField = 68;

bool is_rsa(std::uint32_t a) { return a == alg::rsa1024 || a == alg::rsa2048; }
bool is_ec(std::uint32_t a) { return a == alg::ec256 || a == alg::ec521; }
// A throwaway key reuses asym_key::bits() for the algorithm-to-size mapping.
unsigned bits_of(std::uint32_t a) {
  asym_key k;
  k.algorithm = a;
  return k.bits();
}

// Digest id, the exact digest length AsymSign expects, and the bytes it places before the digest.
struct digest_info {
  std::uint32_t id;
  std::size_t length;
  bytes prefix;
};

// The static table is built once, on first use.
const std::vector<digest_info>& digest_infos() {
  static const std::vector<digest_info> table = {
      {alg::md5, 16, from_hex("3020300C06082A864886F70D020505000410")},
      {alg::sha1, 20, from_hex("3021300906052B0E03021A05000414")},
      {alg::sha224, 28, from_hex("302D300D06096086480165030402040500041C")},
      {alg::sha256, 32, from_hex("3031300D060960864801650304020105000420")},
      {alg::sha384, 48, from_hex("3041300D060960864801650304020205000430")},
      {alg::sha512, 64, from_hex("3051300D060960864801650304020305000440")},
  };
  return table;
}

// Linear lookup that returns null for an unknown id. asym_private_op lets id 0 through as raw
// input with no prefix.
const digest_info* find_digest(std::uint32_t id) {
  for (const auto& d : digest_infos()) {
    if (d.id == id) return &d;
  }
  return nullptr;
}

// Gathers the five RSA components in the order rsa_parts takes them.
rsa_parts rsa_of(const asym_key& k) { return {k.n, k.e, k.d, k.p, k.q}; }

// Prefixes a 32-bit big-endian length, so a 256-byte signature becomes 00 00 01 00 followed by the
// signature. The local result is wiped afterwards.
response with_length(bytes result) {
  bytes out;
  put_u32(out, static_cast<std::uint32_t>(result.size()));
  append(out, result);
  wipe(result);
  return out;
}

// The public blob of the key-pair commands: bit length (big-endian) and the key material.
bytes public_blob(const asym_key& k) {
  // The sizes come out as 4+256+4 = 264 for RSA and 4+68+68+4 = 144 for EC, matching kRsaBlob and
  // kEcBlob.
  bytes out;
  put_u32(out, k.bits());
  bytes field;
  if (k.is_rsa()) {
    fit_right(k.n, 256, field);
    append(out, field);
    fit_right(k.e, 4, field);
    append(out, field);
  } else {
    fit_right(k.x, kField, field);
    append(out, field);
    fit_right(k.y, kField, field);
    append(out, field);
    out.insert(out.end(), 4, 0);
  }
  return out;
}

// Reads a public blob for `algorithm`; nullopt (0x6A80) when it does not describe such a key.
std::optional<asym_key> read_public_blob(std::uint32_t algorithm, byte_view blob) {
  asym_key k;
  k.algorithm = algorithm;
  // The blob's bit length must equal the algorithm's.
  if (get_u32(blob, 0) != k.bits()) return std::nullopt;
  if (is_rsa(algorithm)) {
    k.n = strip_zeros(blob.subspan(4, 256));
    k.e = strip_zeros(blob.subspan(260, 4));
    // The modulus must fill exactly the key size with its top bit set, and the exponent must be
    // non-empty and odd. An empty modulus fails the size test before n[0] is read.
    if (k.n.size() * 8 != k.bits() || (k.n[0] & 0x80) == 0 || k.e.empty() || (k.e.back() & 1) == 0) return std::nullopt;
    return k;
  }
  k.x = strip_zeros(blob.subspan(4, kField));
  k.y = strip_zeros(blob.subspan(72, kField));
  // An EC key is accepted only if ec_point_valid accepts the point for the curve.
  if (!ec_point_valid(k.bits(), k.x, k.y)) return std::nullopt;
  return k;
}

}  // namespace

response card::asym_gen_keypair(const command_apdu& c) {
  if (c.p1 != 0 || c.p2 != 0) return sw::wrong_p1p2;
  // Data: public file id (2), private file id (2), algorithm (4), a zero byte and the mode byte.
  if (c.data.size() != 10) return sw::wrong_length;
  file_node& df = current_df();
  file_node* pub = df.child_by_fid(get_u16(c.data, 0));
  file_node* pri = df.child_by_fid(get_u16(c.data, 2));
  if (!pub || !pri) return sw::file_not_found;
  if (pub->type != type_public_key || pri->type != type_private_key) return sw::incompatible_file;
  if (!may_write(*pub) || !may_write(*pri)) return sw::security_not_satisfied;
  const std::uint32_t algorithm = get_u32(c.data, 4);
  // Only the two RSA and two EC algorithms are accepted, and byte 8 must be zero.
  if ((!is_rsa(algorithm) && !is_ec(algorithm)) || c.data[8] != 0) return sw::wrong_data;
  asym_key key;
  key.algorithm = algorithm;
  key.mode = c.data[9];
  if (is_rsa(algorithm)) {
    rsa_parts parts;
    if (!rsa_generate(key.bits(), parts)) return sw::no_precise_diagnosis;
    key.n = std::move(parts.n);
    key.e = std::move(parts.e);
    key.d = std::move(parts.d);
    key.p = std::move(parts.p);
    key.q = std::move(parts.q);
  } else if (!ec_generate(key.bits(), key.scalar, key.x, key.y)) {
    return sw::no_precise_diagnosis;
  }
  // The old private material is wiped before it is replaced.
  if (pri->key) pri->key->wipe_private();
  // The public file receives a copy stripped of private parts, so it never holds private material.
  asym_key public_half = key;
  public_half.wipe_private();
  pub->key = std::move(public_half);
  pri->key = std::move(key);
  dirty_ = true;
  return sw::ok;
}

response card::asym_import_pub(const command_apdu& c) {
  if (c.p1 != 1 || c.p2 != 0) return sw::wrong_p1p2;
  if (c.data.size() < 8) return sw::wrong_length;
  file_node* pub = current_df().child_by_fid(get_u16(c.data, 0));
  if (!pub) return sw::file_not_found;
  if (pub->type != type_public_key) return sw::incompatible_file;
  if (!may_write(*pub)) return sw::security_not_satisfied;
  // Data: file id (2), algorithm (4), a zero byte, mode and the public blob from byte 8.
  const std::uint32_t algorithm = get_u32(c.data, 2);
  if ((!is_rsa(algorithm) && !is_ec(algorithm)) || c.data[6] != 0) return sw::wrong_data;
  const byte_view blob = c.data.subspan(8);
  // The blob size must match the algorithm family before it is parsed.
  if (blob.size() != (is_rsa(algorithm) ? kRsaBlob : kEcBlob)) return sw::wrong_length;
  auto key = read_public_blob(algorithm, blob);
  if (!key) return sw::wrong_data;
  key->mode = c.data[7];
  pub->key = std::move(*key);
  dirty_ = true;
  return sw::ok;
}

// The private key comes wrapped (RFC 3394) under the key last agreed with SessionKeyKAS for AES-256 ECB.
response card::asym_import_pri(const command_apdu& c) {
  // Data: private file id, public file id, algorithm (4), a zero byte, mode and the wrapped blob
  // from byte 10.
  if (c.p1 != 0 || c.p2 != 1) return sw::wrong_p1p2;
  if (c.data.size() < 10) return sw::wrong_length;
  file_node& df = current_df();
  file_node* pri = df.child_by_fid(get_u16(c.data, 0));
  file_node* pub = df.child_by_fid(get_u16(c.data, 2));
  if (!pri || !pub) return sw::file_not_found;
  if (pri->type != type_private_key || pub->type != type_public_key) return sw::incompatible_file;
  // Only the private file's write right is checked, yet an EC import may still fill an empty
  // public file below.
  if (!may_write(*pri)) return sw::security_not_satisfied;
  const std::uint32_t algorithm = get_u32(c.data, 4);
  if ((!is_rsa(algorithm) && !is_ec(algorithm)) || c.data[8] != 0) return sw::wrong_data;
  const auto kek = v_.transport_keys.find(alg::aes256_ecb);
  // Requires a 32-byte key stored under aes256_ecb by session_key_kas; without one the command is
  // refused.
  if (kek == v_.transport_keys.end() || kek->second.size() != 32) return sw::conditions_not_satisfied;
  auto plain = aes_key_unwrap(kek->second, c.data.subspan(10));
  if (!plain) return sw::wrong_data;
  const unsigned bits = bits_of(algorithm);
  asym_key key;
  key.algorithm = algorithm;
  key.mode = c.data[9];
  bool good = false;
  if (is_rsa(algorithm)) {
    // RSA needs the public file to already hold a key of the same algorithm, because n and e are
    // taken from it.
    good = plain->size() == kRsaPrivateBlob && get_u32(*plain, 0) == bits && pub->key && pub->key->algorithm == algorithm;
    if (good) {
      const byte_view b = *plain;
      key.n = pub->key->n;
      key.e = pub->key->e;
      key.d = strip_zeros(b.subspan(4, 256));
      key.p = strip_zeros(b.subspan(260, 128));
      key.q = strip_zeros(b.subspan(388, 128));
      // The assembled components must pass rsa_check_private.
      good = rsa_check_private(rsa_of(key));
    }
  } else {
    good = plain->size() == kEcPrivateBlob && get_u32(*plain, 0) == bits;
    if (good) {
      key.scalar = strip_zeros(byte_view(*plain).subspan(4, kField));
      good = ec_public_of(bits, key.scalar, key.x, key.y);
      // The public point is derived from the scalar. When the public file already holds a key,
      // only the X coordinates are compared.
      if (good && pub->key) good = pub->key->algorithm == algorithm && strip_zeros(pub->key->x) == strip_zeros(key.x);
    }
  }
  // The unwrapped plaintext is wiped whether or not it was accepted.
  wipe(*plain);
  if (!good) {
    key.wipe_private();
    return sw::wrong_data;
  }
  if (!pub->key) {  // an EC private key brings its public point along
    asym_key public_half = key;
    public_half.wipe_private();
    pub->key = std::move(public_half);
  }
  if (pri->key) pri->key->wipe_private();
  pri->key = std::move(key);
  dirty_ = true;
  return sw::ok;
}

response card::asym_export_pub(const command_apdu& c) {
  if (c.p1 != 1 || c.p2 != 0) return sw::wrong_p1p2;
  if (c.data.size() != 2) return sw::wrong_length;
  const file_node* f = current_df().child_by_fid(get_u16(c.data, 0));
  if (!f) return sw::file_not_found;
  if (f->type != type_public_key && f->type != type_private_key) return sw::incompatible_file;
  // A public key file needs its read right; a private key file needs its use right.
  if (!(f->type == type_public_key ? may_read(*f) : may_use(*f))) return sw::security_not_satisfied;
  if (!f->key) return sw::data_not_found;
  // Reply: algorithm (4), 00, mode, then the public blob.
  bytes out;
  put_u32(out, f->key->algorithm);
  out.push_back(0x00);
  out.push_back(f->key->mode);
  append(out, public_blob(*f->key));
  return out;
}

// AsymSign (0x89), AsymEnDecrypt (0x87) and AsymKeyOperation (0x88) on a private key file.
response card::asym_private_op(const command_apdu& c) {
  // Signing is told apart by 0x89, which requires P1 01; the other two require P1 00.
  const bool sign = c.ins == 0x89;
  if (c.p1 != (sign ? 1 : 0) || c.p2 != 0) return sw::wrong_p1p2;
  // The signing header is file id plus a 4-byte hash id; the others have the file id only. At
  // least one input byte must follow.
  const std::size_t head = sign ? 6 : 2;
  if (c.data.size() < head + 1) return sw::wrong_length;
  const file_node* f = current_df().child_by_fid(get_u16(c.data, 0));
  if (!f) return sw::file_not_found;
  if (f->type != type_private_key) return sw::incompatible_file;
  if (!may_use(*f)) return sw::security_not_satisfied;
  if (!f->key || !f->key->has_private()) return sw::data_not_found;
  const asym_key& key = *f->key;
  const byte_view input = c.data.subspan(head);
  bytes result;

  if (sign) {
    const std::uint32_t hash_id = get_u32(c.data, 2);
    const digest_info* digest = find_digest(hash_id);
    // Hash id 0 signs the input as given, with no prefix and no length check.
    if (hash_id != 0 && !digest) return sw::wrong_data;
    if (digest && input.size() != digest->length) return sw::wrong_length;
    if (!key.is_rsa()) {
      // EC signing takes at most 256 input bytes.
      if (input.size() > 256) return sw::wrong_length;
      return ecdsa_sign(key.bits(), key.scalar, input, result) ? with_length(std::move(result))
                                                              : response(sw::no_precise_diagnosis);
    }
    const std::size_t k = key.n.size();
    bytes t = digest ? digest->prefix : bytes{};
    append(t, input);
    // At least eight FF bytes must fit after the 00 01 and before the 00. For a 2048-bit key
    // (k=256) with SHA-256, t is 19+32 = 51 bytes, giving 202 FF bytes.
    if (t.size() + 11 > k) return sw::wrong_length;
    bytes em{0x00, 0x01};
    em.insert(em.end(), k - 3 - t.size(), 0xFF);
    em.push_back(0x00);
    append(em, t);
    const bool ok = rsa_private_raw(rsa_of(key), em, result);
    wipe(em);
    return ok ? with_length(std::move(result)) : response(sw::no_precise_diagnosis);
  }

  // Decryption and the raw key operation exist only for RSA.
  if (!key.is_rsa()) return sw::conditions_not_satisfied;
  // The input must be exactly the modulus length.
  if (input.size() != key.n.size()) return sw::wrong_length;
  if (!rsa_private_raw(rsa_of(key), input, result)) return sw::wrong_data;  // input not below the modulus
  // 0x88 returns the raw private-key result without unpadding.
  if (c.ins == 0x88) return with_length(std::move(result));
  // PKCS#1 v1.5 type 2: 00 02, at least eight non-zero padding bytes, 00, message.
  std::size_t at = 2;
  while (at < result.size() && result[at] != 0) ++at;
  // at is the index of the zero separator. at >= 10 means at least eight padding bytes, and at <
  // size means a separator was found. For example, 00 02, eight non-zero bytes, 00, "hi" gives
  // at=10 and the message "hi".
  const bool good = result[0] == 0x00 && result[1] == 0x02 && at >= 10 && at < result.size();
  bytes message = good ? bytes(result.begin() + static_cast<std::ptrdiff_t>(at + 1), result.end()) : bytes{};
  wipe(result);
  if (!good) return sw::wrong_data;
  return with_length(std::move(message));
}

}  // namespace vtsim
