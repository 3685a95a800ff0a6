/*
 * Implements the host half of the P-521 exchange on mbed TLS. p521_ephemeral owns a group, a
 * private scalar and a public point, all filled by generate. public_blob and shared_secret return
 * -1 until generate has loaded the curve. The card's blob is parsed into a point, validated and
 * multiplied by the scalar. The 66-byte result then feeds concat_kdf_sha512, which hashes one
 * counter block.
 */
#include "cardos/p521_agreement.h"

#include <algorithm>
#include <vector>

#include <mbedtls/bignum.h>
#include <mbedtls/ecdh.h>
#include <mbedtls/sha512.h>

#include "cardos/card_bytes.h"
#include "cardos/strong_random.h"

namespace vt {
namespace {

// Each coordinate takes 68 big-endian bytes in the blob, two more than P-521 needs, so
// write_binary pads with leading zeros.
constexpr std::size_t COORD = 68;
constexpr int NO_KEY = -1;

// Scoped owners so that temporaries are freed on every return path.
struct mpi_holder {
  mbedtls_mpi v;
  mpi_holder() { mbedtls_mpi_init(&v); }
  ~mpi_holder() { mbedtls_mpi_free(&v); }
  mpi_holder(const mpi_holder&) = delete;
  mpi_holder& operator=(const mpi_holder&) = delete;
};

struct point_holder {
  mbedtls_ecp_point p;
  point_holder() { mbedtls_ecp_point_init(&p); }
  ~point_holder() { mbedtls_ecp_point_free(&p); }
  point_holder(const point_holder&) = delete;
  point_holder& operator=(const point_holder&) = delete;
};

}  // namespace

p521_ephemeral::p521_ephemeral() {
  mbedtls_ecp_group_init(&grp_);
  mbedtls_mpi_init(&d_);
  mbedtls_ecp_point_init(&q_);
}

p521_ephemeral::~p521_ephemeral() {
  mbedtls_ecp_point_free(&q_);
  mbedtls_mpi_free(&d_);
  mbedtls_ecp_group_free(&grp_);
}

int p521_ephemeral::generate() {
  int rc = mbedtls_ecp_group_load(&grp_, MBEDTLS_ECP_DP_SECP521R1);
  if (rc != 0) return rc;
  return mbedtls_ecp_gen_keypair(&grp_, &d_, &q_, strong_random_callback, nullptr);
}

int p521_ephemeral::public_blob(ec_blob& out) const {
  if (grp_.id != MBEDTLS_ECP_DP_SECP521R1) return NO_KEY;
  out.fill(0);
  // Bytes 0..3 hold 521 = 0x0209 little-endian. x sits at 4..71 and y at 72..139, and the last
  // four bytes stay zero from fill.
  out[0] = 0x09;  // 521, little-endian
  out[1] = 0x02;
  int rc = mbedtls_mpi_write_binary(&q_.X, out.data() + 4, COORD);
  if (rc == 0) rc = mbedtls_mpi_write_binary(&q_.Y, out.data() + 4 + COORD, COORD);
  return rc;
}

int p521_ephemeral::shared_secret(std::span<const std::uint8_t, EC_BLOB_SIZE> card_blob,
                                  std::span<std::uint8_t, P521_SECRET_SIZE> z) {
  if (grp_.id != MBEDTLS_ECP_DP_SECP521R1) return NO_KEY;
  point_holder qc;
  int rc = mbedtls_mpi_read_binary(&qc.p.X, card_blob.data() + 4, COORD);
  if (rc == 0) rc = mbedtls_mpi_read_binary(&qc.p.Y, card_blob.data() + 4 + COORD, COORD);
  // Z = 1 marks the point as affine, which check_pubkey and the multiplication expect.
  if (rc == 0) rc = mbedtls_mpi_lset(&qc.p.Z, 1);
  // Off-curve or out-of-range points would leak the private scalar.
  if (rc == 0) rc = mbedtls_ecp_check_pubkey(&grp_, &qc.p);
  if (rc != 0) return rc;
  mpi_holder secret;
  rc = mbedtls_ecdh_compute_shared(&grp_, &secret.v, &qc.p, &d_, strong_random_callback, nullptr);
  if (rc == 0) rc = mbedtls_mpi_write_binary(&secret.v, z.data(), z.size());
  return rc;
}

int concat_kdf_sha512(std::span<const std::uint8_t> z, std::span<const std::uint8_t> other_info,
                      std::span<std::uint8_t> out) {
  // A single hash block with counter 1 yields only 64 bytes, so longer outputs are refused.
  if (out.size() > 64) return -1;
  mbedtls_sha512_context ctx;
  mbedtls_sha512_init(&ctx);
  static constexpr std::uint8_t counter[4] = {0, 0, 0, 1};
  wiped_array<64> digest;
  int rc = mbedtls_sha512_starts_ret(&ctx, 0);
  if (rc == 0) rc = mbedtls_sha512_update_ret(&ctx, counter, sizeof counter);
  if (rc == 0) rc = mbedtls_sha512_update_ret(&ctx, z.data(), z.size());
  if (rc == 0) rc = mbedtls_sha512_update_ret(&ctx, other_info.data(), other_info.size());
  if (rc == 0) rc = mbedtls_sha512_finish_ret(&ctx, digest.data());
  mbedtls_sha512_free(&ctx);
  if (rc == 0) std::copy_n(digest.begin(), out.size(), out.begin());
  return rc;
}

}  // namespace vt
