#pragma once
// RC2 block cipher (64-bit blocks) with an effective key length in bits.
// ECB block functions only; modes of operation are the caller's. The expanded
// key is wiped on destruction.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

namespace vt::engines {

class rc2_engine {
public:
    static constexpr std::size_t block_size = 8;
    static constexpr std::size_t max_key_size = 128;     // key bytes the schedule uses
    static constexpr unsigned long max_effective_bits = 1024;

    rc2_engine() noexcept = default;
    rc2_engine(const rc2_engine&) = delete;
    rc2_engine& operator=(const rc2_engine&) = delete;
    ~rc2_engine();

    // Expands `key` (only its first 128 bytes count). Effective bits 0 or
    // above 1024 mean 1024; a negative value cast from a signed type lands
    // above 1024 and so means 1024 too. False, with the engine unusable, for
    // an empty key.
    bool init(std::span<const std::uint8_t> key, unsigned long effective_bits) noexcept;

    // The effective bits init() settled on.
    static unsigned long normalised_effective_bits(unsigned long requested) noexcept {
        return requested == 0 || requested > max_effective_bits ? max_effective_bits : requested;
    }

    // One block; `in` and `out` may be the same block.
    void encrypt_block(std::span<const std::uint8_t, block_size> in,
                       std::span<std::uint8_t, block_size> out) const noexcept;
    void decrypt_block(std::span<const std::uint8_t, block_size> in,
                       std::span<std::uint8_t, block_size> out) const noexcept;

private:
    std::array<std::uint16_t, 64> k_{};
};

}  // namespace vt::engines
