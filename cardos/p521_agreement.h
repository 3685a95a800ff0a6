// The host side of the P-521 key agreements with the card (secure messaging
// and session keys): an ephemeral key pair, the 144-byte public-key blob both
// sides exchange, the shared secret and the SP 800-56A concatenation KDF with
// SHA-512.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <mbedtls/ecp.h>

namespace vt {

// bits (521, little-endian 32-bit) · x (68, big-endian) · y (68) · zero (4).
inline constexpr std::size_t EC_BLOB_SIZE = 144;
inline constexpr std::size_t P521_SECRET_SIZE = 66;
using ec_blob = std::array<std::uint8_t, EC_BLOB_SIZE>;

class p521_ephemeral {
 public:
  p521_ephemeral();
  ~p521_ephemeral();  // frees (and so wipes) the private scalar
  p521_ephemeral(const p521_ephemeral&) = delete;
  p521_ephemeral& operator=(const p521_ephemeral&) = delete;

  // Draws d uniformly from [1, n-1] with the strong random source; Q = d·G.
  int generate();
  // The blob for Q.
  int public_blob(ec_blob& out) const;
  // Z = x(d·Qc) as 66 big-endian bytes. The card's point is checked to lie on
  // the curve first; a point that does not gives a non-zero result.
  int shared_secret(std::span<const std::uint8_t, EC_BLOB_SIZE> card_blob,
                    std::span<std::uint8_t, P521_SECRET_SIZE> z);

 private:
  mbedtls_ecp_group grp_;
  mbedtls_mpi d_;
  mbedtls_ecp_point q_;
};

// The first out.size() (at most 64) bytes of SHA-512(00 00 00 01 ‖ Z ‖ other).
int concat_kdf_sha512(std::span<const std::uint8_t> z, std::span<const std::uint8_t> other_info,
                      std::span<std::uint8_t> out);

}  // namespace vt
