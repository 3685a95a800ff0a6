#pragma once
// What the SHA-256 and SHA-512 engines share around their compression
// functions: the buffering of a partial block between updates, the final
// padding, and the big-endian output of the state.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>

#include "pkcs11/mechanisms/engines/byte_order.h"

namespace vt::engines::detail {

// Whole blocks go straight to the compression function; a partial block
// waits here for the next update or the padding. `compress(state, blocks,
// count)` folds `count` whole blocks at `blocks` into `state`.
template <std::size_t BlockSize>
class sha2_block_buffer {
    static_assert(BlockSize <= 255, "the fill count is one byte");

public:
    template <typename Word, typename Compress>
    void absorb(std::span<const std::uint8_t> data, Word* state, Compress compress) noexcept {
        if (data.empty()) return;  // data() may be null
        const std::uint8_t* p = data.data();
        std::size_t n = data.size();
        if (buffered_ != 0) {
            const std::size_t take = std::min(n, BlockSize - buffered_);
            std::memcpy(block_.data() + buffered_, p, take);
            buffered_ = static_cast<std::uint8_t>(buffered_ + take);
            p += take;
            n -= take;
            if (buffered_ < BlockSize) return;
            compress(state, block_.data(), 1);
            buffered_ = 0;
        }
        if (n >= BlockSize) {
            compress(state, p, n / BlockSize);
            p += n - n % BlockSize;
            n %= BlockSize;
        }
        if (n != 0) {
            std::memcpy(block_.data(), p, n);
            buffered_ = static_cast<std::uint8_t>(n);
        }
    }

    // Ends the message: 0x80, zeros, then `length_field` (the message length
    // in bits, big-endian) closing the last block.
    template <typename Word, typename Compress>
    void pad(std::span<const std::uint8_t> length_field, Word* state, Compress compress) noexcept {
        const std::size_t room = BlockSize - length_field.size();
        std::size_t n = buffered_;
        block_[n++] = 0x80;
        if (n > room) {
            std::fill(block_.begin() + static_cast<std::ptrdiff_t>(n), block_.end(), std::uint8_t{0});
            compress(state, block_.data(), 1);
            n = 0;
        }
        std::fill(block_.begin() + static_cast<std::ptrdiff_t>(n), block_.begin() + static_cast<std::ptrdiff_t>(room),
                  std::uint8_t{0});
        std::memcpy(block_.data() + room, length_field.data(), length_field.size());
        compress(state, block_.data(), 1);
    }

    void wipe() noexcept {
        detail::wipe(block_.data(), block_.size());
        buffered_ = 0;
    }

private:
    std::array<std::uint8_t, BlockSize> block_{};
    std::uint8_t buffered_ = 0;
};

// Writes the first min(out.size(), digest_size) bytes of the state as
// big-endian words and returns their count; the full digest is wiped.
template <typename Word, std::size_t N>
std::size_t write_digest(const std::array<Word, N>& state, std::size_t digest_size,
                         std::span<std::uint8_t> out) noexcept {
    static_assert(sizeof(Word) == 4 || sizeof(Word) == 8);
    std::array<std::uint8_t, N * sizeof(Word)> digest;
    for (std::size_t i = 0; i < N; ++i) {
        if constexpr (sizeof(Word) == 4)
            store_be32(digest.data() + 4 * i, state[i]);
        else
            store_be64(digest.data() + 8 * i, state[i]);
    }
    const std::size_t written = std::min(out.size(), digest_size);
    if (written != 0) std::memcpy(out.data(), digest.data(), written);
    wipe(digest.data(), digest.size());
    return written;
}

}  // namespace vt::engines::detail
