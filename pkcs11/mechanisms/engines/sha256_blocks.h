#pragma once
// Block functions behind sha256_engine (internal to the engines).

#include <cstddef>
#include <cstdint>

namespace vt::engines::detail {

extern const std::uint32_t sha256_round_constants[64];

void sha256_blocks_portable(std::uint32_t* state, const std::uint8_t* blocks,
                            std::size_t count) noexcept;
// Only to be called when host_cpu().sha is true (x86 builds only).
void sha256_blocks_sha_ni(std::uint32_t* state, const std::uint8_t* blocks,
                          std::size_t count) noexcept;

}  // namespace vt::engines::detail
