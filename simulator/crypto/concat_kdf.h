// The single-step concatenation key derivation of SP 800-56A with SHA-512:
// SHA-512(counter ‖ Z ‖ other information) for counter = 1, 2, ... until enough bytes.
#pragma once

#include "simulator/vtsim/bytes.h"

namespace vtsim {

bytes concat_kdf_sha512(byte_view shared_secret, byte_view other_info, std::size_t length);

}  // namespace vtsim
