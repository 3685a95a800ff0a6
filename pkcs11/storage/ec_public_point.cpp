/*
 * Derives the uncompressed public point of an EC scalar with mbed TLS. ec_multiplication owns the
 * group, scalar and result point, so every return frees them. A 256-bit curve selects P-256, and
 * any other bit size selects P-521.
 */
#include "pkcs11/storage/ec_public_point.h"

#include <mbedtls/ecp.h>

#include "cardos/strong_random.h"

namespace vt {

namespace {

// The mbed TLS values of one multiplication, freed (the scalar zeroed) at
// the end of the scope.
struct ec_multiplication {
  ec_multiplication() {
    mbedtls_ecp_group_init(&group);
    mbedtls_mpi_init(&d);
    mbedtls_ecp_point_init(&q);
  }
  ~ec_multiplication() {
    mbedtls_ecp_group_free(&group);
    mbedtls_mpi_free(&d);
    mbedtls_ecp_point_free(&q);
  }
  ec_multiplication(const ec_multiplication&) = delete;
  ec_multiplication& operator=(const ec_multiplication&) = delete;

  mbedtls_ecp_group group;
  mbedtls_mpi d;
  mbedtls_ecp_point q;
};

}  // namespace

std::vector<std::uint8_t> ec_public_point(const ec_curve& curve, std::span<const std::uint8_t> scalar) {
  const mbedtls_ecp_group_id id = curve.bits == 256 ? MBEDTLS_ECP_DP_SECP256R1 : MBEDTLS_ECP_DP_SECP521R1;
  ec_multiplication m;
  std::vector<std::uint8_t> point(1 + 2 * curve.coordinate_bytes);
  std::size_t length = 0;
  // The chain stops at the first failing step. check_privkey rejects scalars outside the curve's
  // range, and the write must fill exactly 1 + 2 * coordinate_bytes, for example 65 bytes for
  // P-256 with 32-byte coordinates.
  const bool made = mbedtls_ecp_group_load(&m.group, id) == 0 &&
                    mbedtls_mpi_read_binary(&m.d, scalar.data(), scalar.size()) == 0 &&
                    mbedtls_ecp_check_privkey(&m.group, &m.d) == 0 &&
                    mbedtls_ecp_mul(&m.group, &m.q, &m.d, &m.group.G, strong_random_callback, nullptr) == 0 &&
                    mbedtls_ecp_point_write_binary(&m.group, &m.q, MBEDTLS_ECP_PF_UNCOMPRESSED, &length,
                                                   point.data(), point.size()) == 0 &&
                    length == point.size();
  // An empty vector is the only failure signal callers get.
  if (!made) point.clear();
  return point;
}

}  // namespace vt
