#pragma once
// Big-/little-endian loads and stores and buffer wiping shared by the engines.

#include <cstddef>
#include <cstdint>

#include <mbedtls/platform_util.h>

namespace vt::engines::detail {

inline std::uint32_t load_be32(const std::uint8_t* p) noexcept {
    return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) |
           (std::uint32_t{p[2]} << 8) | std::uint32_t{p[3]};
}

inline std::uint64_t load_be64(const std::uint8_t* p) noexcept {
    return (std::uint64_t{load_be32(p)} << 32) | load_be32(p + 4);
}

inline void store_be32(std::uint8_t* p, std::uint32_t v) noexcept {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
}

inline void store_be64(std::uint8_t* p, std::uint64_t v) noexcept {
    store_be32(p, static_cast<std::uint32_t>(v >> 32));
    store_be32(p + 4, static_cast<std::uint32_t>(v));
}

// Zeroes memory in a way the optimiser cannot drop.
inline void wipe(void* p, std::size_t n) noexcept { mbedtls_platform_zeroize(p, n); }

template <typename T, std::size_t N>
void wipe_array(T (&a)[N]) noexcept {
    wipe(a, sizeof a);
}

}  // namespace vt::engines::detail
