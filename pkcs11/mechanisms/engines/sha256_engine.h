#pragma once
// SHA-256 and SHA-224 (the same compression function, different initial
// values and output length). Streaming and allocation-free; the state is
// wiped on destruction. Blocks are compressed with the processor's SHA
// instructions where it has them, by portable code otherwise; both give the
// same digests.

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

#include "pkcs11/mechanisms/engines/sha2_common.h"

namespace vt::engines {

enum class sha256_path : std::uint8_t { portable, sha_ni };

// True when this processor can run the path (portable always can).
bool sha256_path_available(sha256_path path) noexcept;
// The fastest available path.
sha256_path sha256_best_path() noexcept;

class sha256_engine {
public:
    enum class variant : std::uint8_t { sha224, sha256 };

    static constexpr std::size_t block_size = 64;
    static constexpr std::size_t max_digest_size = 32;

    // Starts a SHA-256 computation on the best path.
    sha256_engine() noexcept;
    // A path the processor lacks falls back to the portable one.
    explicit sha256_engine(variant kind, sha256_path path = sha256_best_path()) noexcept;
    sha256_engine(const sha256_engine&) noexcept = default;
    sha256_engine& operator=(const sha256_engine&) noexcept = default;
    ~sha256_engine();

    // Restarts with the variant's initial values; the path stays.
    void init(variant kind) noexcept;
    void update(std::span<const std::uint8_t> data) noexcept;
    // Writes the first min(out.size(), digest_size()) digest bytes, returns
    // their count, and restarts the same variant.
    std::size_t final(std::span<std::uint8_t> out) noexcept;

    variant kind() const noexcept { return kind_; }
    sha256_path path() const noexcept;
    std::size_t digest_size() const noexcept { return digest_size(kind_); }
    static constexpr std::size_t digest_size(variant kind) noexcept {
        return kind == variant::sha224 ? 28 : 32;
    }

    // One-shot digest of `data`; same output rule as final().
    static std::size_t digest(variant kind, std::span<const std::uint8_t> data,
                              std::span<std::uint8_t> out,
                              sha256_path path = sha256_best_path()) noexcept;

    // Compresses whole blocks into a state; one of the two paths.
    using block_fn = void (*)(std::uint32_t* state, const std::uint8_t* blocks,
                              std::size_t count) noexcept;

private:
    void wipe() noexcept;

    std::array<std::uint32_t, 8> state_{};
    std::uint64_t length_ = 0;  // message bytes so far
    detail::sha2_block_buffer<block_size> buffer_;
    variant kind_ = variant::sha256;
    block_fn compress_ = nullptr;
};

}  // namespace vt::engines
