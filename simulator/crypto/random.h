// The simulator's strong random source (CTR-DRBG seeded from the system), shared by all tokens.
#pragma once

#include "simulator/vtsim/bytes.h"

namespace vtsim {

void random_fill(std::uint8_t* out, std::size_t size);
bytes random_bytes(std::size_t size);
// Callback of the mbed TLS form; `state` is ignored.
int random_callback(void* state, unsigned char* out, std::size_t size);

}  // namespace vtsim
