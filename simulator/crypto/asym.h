// The public-key arithmetic the card performs: RSA key pairs and the raw private
// operation, EC key pairs on P-256 and P-521, ECDH and ECDSA. Numbers are big-endian.
#pragma once

#include "simulator/vtsim/bytes.h"

namespace vtsim {

struct rsa_parts {
  bytes n, e, d, p, q;
};

bool rsa_generate(unsigned bits, rsa_parts& out);
// Completes and checks a private key given as n, e, d, p, q.
bool rsa_check_private(const rsa_parts& key);
// input^d mod n for an input of the modulus length that is below n.
bool rsa_private_raw(const rsa_parts& key, byte_view input, bytes& out);

// Curves by bit size: 256 (P-256) or 521 (P-521).
std::size_t ec_coordinate_length(unsigned curve_bits);
bool ec_generate(unsigned curve_bits, bytes& scalar, bytes& x, bytes& y);
bool ec_public_of(unsigned curve_bits, byte_view scalar, bytes& x, bytes& y);
bool ec_point_valid(unsigned curve_bits, byte_view x, byte_view y);
// The x coordinate of scalar·peer as a number of the coordinate length.
bool ecdh_shared_x(unsigned curve_bits, byte_view scalar, byte_view peer_x, byte_view peer_y, bytes& z);
// r ‖ s, each of the coordinate length, over `hash` (leftmost bits up to the order's size).
bool ecdsa_sign(unsigned curve_bits, byte_view scalar, byte_view hash, bytes& signature);

// Strips leading zero bytes; left-pads to a field width (false when the number is wider).
bytes strip_zeros(byte_view number);
bool fit_right(byte_view number, std::size_t width, bytes& out);

}  // namespace vtsim
