/*
 * Wraps mbed TLS big-number, curve and RSA contexts in RAII holders, so each function builds fresh
 * contexts, does one operation and frees them on any return path. Keys and results cross as
 * big-endian byte strings. EC scalars and coordinates are padded to the curve's coordinate length,
 * while RSA parts are written at their minimal length. Operations needing randomness (key
 * generation, point multiplication, RSA private operation, signing) draw it from random_callback.
 * Failure is reported by returning false.
 */
#include "simulator/crypto/asym.h"

#include <mbedtls/bignum.h>
#include <mbedtls/ecdsa.h>
#include <mbedtls/ecp.h>
#include <mbedtls/rsa.h>

#include "simulator/crypto/random.h"

namespace vtsim {
namespace {

// RAII holders for the mbed TLS contexts used here.
struct mpi {
  mpi() { mbedtls_mpi_init(&v); }
  ~mpi() { mbedtls_mpi_free(&v); }
  mpi(const mpi&) = delete;
  mpi& operator=(const mpi&) = delete;
  bool read(byte_view b) { return mbedtls_mpi_read_binary(&v, b.data(), b.size()) == 0; }
  bytes write(std::size_t width) const {
    bytes out(width);
    // A number wider than `width` yields an empty buffer, which callers treat as failure.
    if (mbedtls_mpi_write_binary(&v, out.data(), out.size()) != 0) out.clear();
    return out;
  }
  bytes write() const { return write(mbedtls_mpi_size(&v)); }
  mbedtls_mpi v;
};

struct ecp_group {
  explicit ecp_group(unsigned bits) {
    mbedtls_ecp_group_init(&g);
    // Only 256 and 521 select a curve; any other size, such as 384, leaves ok false and every
    // operation on it fails.
    const auto id = bits == 256 ? MBEDTLS_ECP_DP_SECP256R1 : bits == 521 ? MBEDTLS_ECP_DP_SECP521R1 : MBEDTLS_ECP_DP_NONE;
    ok = id != MBEDTLS_ECP_DP_NONE && mbedtls_ecp_group_load(&g, id) == 0;
  }
  ~ecp_group() { mbedtls_ecp_group_free(&g); }
  ecp_group(const ecp_group&) = delete;
  ecp_group& operator=(const ecp_group&) = delete;
  mbedtls_ecp_group g;
  bool ok = false;
};

struct ecp_point {
  ecp_point() { mbedtls_ecp_point_init(&p); }
  ~ecp_point() { mbedtls_ecp_point_free(&p); }
  ecp_point(const ecp_point&) = delete;
  ecp_point& operator=(const ecp_point&) = delete;
  bool read(const ecp_group& group, byte_view x, byte_view y) {
    // Setting Z to 1 makes the point affine; check_pubkey then rejects coordinates out of range or
    // off the curve.
    if (mbedtls_mpi_read_binary(&p.X, x.data(), x.size()) != 0 ||
        mbedtls_mpi_read_binary(&p.Y, y.data(), y.size()) != 0 || mbedtls_mpi_lset(&p.Z, 1) != 0) {
      return false;
    }
    return mbedtls_ecp_check_pubkey(&group.g, &p) == 0;
  }
  mbedtls_ecp_point p;
};

struct rsa_context {
  // The padding mode is fixed here, but rsa_private_raw uses the unpadded private operation.
  rsa_context() { mbedtls_rsa_init(&r, MBEDTLS_RSA_PKCS_V15, 0); }
  ~rsa_context() { mbedtls_rsa_free(&r); }
  rsa_context(const rsa_context&) = delete;
  rsa_context& operator=(const rsa_context&) = delete;
  // import_raw takes the five parts, complete derives the CRT values, and check_privkey tests that
  // they agree.
  bool load(const rsa_parts& k) {
    return mbedtls_rsa_import_raw(&r, k.n.data(), k.n.size(), k.p.data(), k.p.size(), k.q.data(), k.q.size(),
                                  k.d.data(), k.d.size(), k.e.data(), k.e.size()) == 0 &&
           mbedtls_rsa_complete(&r) == 0 && mbedtls_rsa_check_privkey(&r) == 0;
  }
  mbedtls_rsa_context r;
};

// Requires the scalar to lie in 1 to n-1 for the curve order n.
bool valid_scalar(const ecp_group& group, const mpi& d) { return mbedtls_ecp_check_privkey(&group.g, &d.v) == 0; }

}  // namespace

bytes strip_zeros(byte_view number) {
  std::size_t at = 0;
  while (at < number.size() && number[at] == 0) ++at;
  return bytes(number.begin() + static_cast<std::ptrdiff_t>(at), number.end());
}

bool fit_right(byte_view number, std::size_t width, bytes& out) {
  const bytes trimmed = strip_zeros(number);
  // For {00 01 02} at width 4, trimming gives {01 02} and padding gives {00 00 01 02}; at width 1
  // this returns false.
  if (trimmed.size() > width) return false;
  out.assign(width - trimmed.size(), 0);
  append(out, trimmed);
  return true;
}

bool rsa_generate(unsigned bits, rsa_parts& out) {
  rsa_context ctx;
  // The public exponent is always 65537.
  if (mbedtls_rsa_gen_key(&ctx.r, random_callback, nullptr, bits, 65537) != 0) return false;
  mpi n, e, d, p, q;
  if (mbedtls_rsa_export(&ctx.r, &n.v, &p.v, &q.v, &d.v, &e.v) != 0) return false;
  // mbed TLS exports in the order n, p, q, d, e; rsa_parts holds n, e, d, p, q.
  out = {n.write(), e.write(), d.write(), p.write(), q.write()};
  return true;
}

bool rsa_check_private(const rsa_parts& key) {
  rsa_context ctx;
  return ctx.load(key);
}

bool rsa_private_raw(const rsa_parts& key, byte_view input, bytes& out) {
  rsa_context ctx;
  // The input must be exactly the modulus length, for example 256 bytes for a 2048-bit key.
  if (!ctx.load(key) || input.size() != mbedtls_rsa_get_len(&ctx.r)) return false;
  out.assign(input.size(), 0);
  return mbedtls_rsa_private(&ctx.r, random_callback, nullptr, input.data(), out.data()) == 0;
}

// Rounds up to whole bytes: 256 gives 32 and 521 gives 66.
std::size_t ec_coordinate_length(unsigned curve_bits) { return (curve_bits + 7) / 8; }

bool ec_generate(unsigned curve_bits, bytes& scalar, bytes& x, bytes& y) {
  ecp_group group(curve_bits);
  if (!group.ok) return false;
  mpi d;
  ecp_point q;
  if (mbedtls_ecp_gen_keypair(&group.g, &d.v, &q.p, random_callback, nullptr) != 0) return false;
  const std::size_t len = ec_coordinate_length(curve_bits);
  scalar = d.write(len);
  mpi qx, qy;
  mbedtls_mpi_copy(&qx.v, &q.p.X);
  mbedtls_mpi_copy(&qy.v, &q.p.Y);
  x = qx.write(len);
  y = qy.write(len);
  // A failed write of any value shows up as an empty result here.
  return !scalar.empty() && !x.empty() && !y.empty();
}

bool ec_public_of(unsigned curve_bits, byte_view scalar, bytes& x, bytes& y) {
  ecp_group group(curve_bits);
  mpi d;
  // The scalar is range-checked before it multiplies the generator G.
  if (!group.ok || !d.read(scalar) || !valid_scalar(group, d)) return false;
  ecp_point q;
  if (mbedtls_ecp_mul(&group.g, &q.p, &d.v, &group.g.G, random_callback, nullptr) != 0) return false;
  mpi qx, qy;
  mbedtls_mpi_copy(&qx.v, &q.p.X);
  mbedtls_mpi_copy(&qy.v, &q.p.Y);
  x = qx.write(ec_coordinate_length(curve_bits));
  y = qy.write(ec_coordinate_length(curve_bits));
  return true;
}

bool ec_point_valid(unsigned curve_bits, byte_view x, byte_view y) {
  ecp_group group(curve_bits);
  ecp_point q;
  return group.ok && q.read(group, x, y);
}

bool ecdh_shared_x(unsigned curve_bits, byte_view scalar, byte_view peer_x, byte_view peer_y, bytes& z) {
  ecp_group group(curve_bits);
  ecp_point peer;
  mpi d;
  // The peer point must lie on the curve and the scalar must be in range before the
  // multiplication.
  if (!group.ok || !peer.read(group, peer_x, peer_y) || !d.read(scalar) || !valid_scalar(group, d)) return false;
  ecp_point shared;
  if (mbedtls_ecp_mul(&group.g, &shared.p, &d.v, &peer.p, random_callback, nullptr) != 0) return false;
  mpi sx;
  mbedtls_mpi_copy(&sx.v, &shared.p.X);
  z = sx.write(ec_coordinate_length(curve_bits));
  return !z.empty();
}

bool ecdsa_sign(unsigned curve_bits, byte_view scalar, byte_view hash, bytes& signature) {
  ecp_group group(curve_bits);
  mpi d, r, s;
  // An empty hash is rejected before signing.
  if (!group.ok || !d.read(scalar) || !valid_scalar(group, d) || hash.empty()) return false;
  if (mbedtls_ecdsa_sign(&group.g, &r.v, &s.v, &d.v, hash.data(), hash.size(), random_callback, nullptr) != 0) {
    return false;
  }
  const std::size_t len = ec_coordinate_length(curve_bits);
  signature = r.write(len);
  append(signature, s.write(len));
  // Both halves are padded to the coordinate length: 64 bytes for P-256 and 132 for P-521.
  return signature.size() == 2 * len;
}

}  // namespace vtsim
