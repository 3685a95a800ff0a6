// The module's cryptographically strong random source: one mbed TLS CTR-DRBG
// per process, seeded from the operating system's entropy and reseeded in a
// child after fork. Used for key agreement here and for padding and salts by
// the layers above. Thread-safe.
#pragma once

#include <cstddef>
#include <span>

namespace vt {

// Fills `out`; 0 on success, an mbed TLS error otherwise (then `out` is zeroed).
int strong_random(std::span<unsigned char> out);

// The same source as an mbed TLS f_rng callback (p_rng is ignored).
int strong_random_callback(void* p_rng, unsigned char* out, std::size_t length);

}  // namespace vt
