#pragma once
// AES (128-, 192- and 256-bit keys) in ECB and CBC over whole blocks. The
// processor's AES instructions run it where they exist, with the round keys
// kept in registers and independent blocks interleaved; mbed TLS runs it
// otherwise. Both give the same bytes. Allocation-free; the key schedule is
// wiped on destruction and on every init.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include <mbedtls/aes.h>

#include "pkcs11/mechanisms/engines/aes_ni.h"

namespace vt::engines {

enum class aes_path : std::uint8_t { mbedtls, aes_ni };

// True when this processor can run the path (mbed TLS always can).
bool aes_path_available(aes_path path) noexcept;
// The fastest available path.
aes_path aes_best_path() noexcept;

class aes_engine {
public:
    enum class direction : std::uint8_t { encrypt, decrypt };
    static constexpr std::size_t block_size = 16;

    aes_engine() noexcept;
    aes_engine(const aes_engine&) = delete;
    aes_engine& operator=(const aes_engine&) = delete;
    ~aes_engine();

    // Sets up one direction. False, with the engine unusable, unless the key
    // is 16, 24 or 32 bytes. A path the processor lacks falls back to mbed TLS.
    bool init(direction dir, std::span<const std::uint8_t> key,
              aes_path path = aes_best_path()) noexcept;

    // `in` is whole blocks and `out` at least as long; they are the same
    // buffer or do not overlap. False, with nothing written, when the lengths
    // break that rule or the engine is not set up.
    bool ecb(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept;
    // As ecb(), chained; `iv` ends as the last ciphertext block, so a
    // message can be fed in several calls.
    bool cbc(std::span<std::uint8_t, block_size> iv, std::span<const std::uint8_t> in,
             std::span<std::uint8_t> out) noexcept;

    bool ready() const noexcept { return rounds_ != 0; }
    aes_path path() const noexcept { return path_; }
    direction dir() const noexcept { return dir_; }

private:
    void clear() noexcept;
    bool lengths_fit(std::size_t in, std::size_t out) const noexcept {
        return ready() && in % block_size == 0 && out >= in;
    }

    alignas(16) std::array<std::uint8_t, detail::aes_max_round_keys_size> round_keys_{};
    mbedtls_aes_context mbed_;
    int rounds_ = 0;  // 0: not set up
    aes_path path_ = aes_path::mbedtls;
    direction dir_ = direction::encrypt;
};

}  // namespace vt::engines
