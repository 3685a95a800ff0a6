#pragma once
// The SHA-512 family: SHA-512/224, SHA-512/256, SHA-384 and SHA-512, each the
// SHA-512 compression function started from its own initial values and cut
// to its output length. Streaming and allocation-free; the state is wiped on
// destruction. Blocks are compressed with AVX2 and BMI2 on x86-64 processors
// that have them, by portable code otherwise; both give the same digests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pkcs11/mechanisms/engines/sha2_common.h"

namespace vt::engines {

enum class sha512_path : std::uint8_t { portable, avx2 };

// True when this processor can run the path (portable always can).
bool sha512_path_available(sha512_path path) noexcept;
// The fastest available path.
sha512_path sha512_best_path() noexcept;

class sha512_engine {
public:
    enum class variant : std::uint8_t { sha512_224, sha512_256, sha384, sha512 };

    static constexpr std::size_t block_size = 128;
    static constexpr std::size_t max_digest_size = 64;

    // A path the processor lacks falls back to the portable one.
    explicit sha512_engine(variant kind = variant::sha512, sha512_path path = sha512_best_path()) noexcept;
    sha512_engine(const sha512_engine&) noexcept = default;
    sha512_engine& operator=(const sha512_engine&) noexcept = default;
    ~sha512_engine();

    // Restarts with the variant's initial values; the path stays.
    void init(variant kind) noexcept;
    void update(std::span<const std::uint8_t> data) noexcept;
    // Writes the first min(out.size(), digest_size()) digest bytes, returns
    // their count, and restarts the same variant.
    std::size_t final(std::span<std::uint8_t> out) noexcept;

    variant kind() const noexcept { return kind_; }
    sha512_path path() const noexcept;
    std::size_t digest_size() const noexcept { return digest_size(kind_); }
    static constexpr std::size_t digest_size(variant kind) noexcept {
        switch (kind) {
            case variant::sha512_224: return 28;
            case variant::sha512_256: return 32;
            case variant::sha384: return 48;
            case variant::sha512: break;
        }
        return 64;
    }

    // One-shot digest of `data`; same output rule as final().
    static std::size_t digest(variant kind, std::span<const std::uint8_t> data,
                              std::span<std::uint8_t> out,
                              sha512_path path = sha512_best_path()) noexcept;

    // Compresses whole blocks into a state; one of the two paths.
    using block_fn = void (*)(std::uint64_t* state, const std::uint8_t* blocks,
                              std::size_t count) noexcept;

private:
    void wipe() noexcept;

    std::array<std::uint64_t, 8> state_{};
    std::uint64_t length_low_ = 0;   // message bytes so far, 128-bit
    std::uint64_t length_high_ = 0;
    detail::sha2_block_buffer<block_size> buffer_;
    variant kind_ = variant::sha512;
    block_fn compress_ = nullptr;
};

}  // namespace vt::engines
