// The public point of an EC private key on a container curve, for telling
// whether a private key is the other half of a public key the card holds.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "pkcs11/common/ec_curves.h"

namespace vt {

// 04 ‖ X ‖ Y of the scalar's point on the curve (coordinates of the curve's
// size); empty when the scalar is no private key of the curve.
std::vector<std::uint8_t> ec_public_point(const ec_curve& curve, std::span<const std::uint8_t> scalar);

}  // namespace vt
