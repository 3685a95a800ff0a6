/*
 * Drives the SHA-512 compression over a streaming block buffer. The constructor picks a block
 * function once, and init loads the variant's starting state. update counts bytes in 128 bits and
 * hands the data to the buffer, and final pads with the bit length, writes the digest and
 * restarts. The block function pointer is the only state kept across init, so a context stays on
 * one path for its whole life. digest runs that sequence for a single message.
 */
#include "pkcs11/mechanisms/engines/sha512_engine.h"

#include "pkcs11/mechanisms/engines/byte_order.h"
#include "pkcs11/mechanisms/engines/cpu_features.h"
#include "pkcs11/mechanisms/engines/sha512_blocks.h"

namespace vt::engines {
namespace {

using iv_t = std::array<std::uint64_t, 8>;

constexpr iv_t sha512_224_iv = {0x8c3d37c819544da2, 0x73e1996689dcd4d6, 0x1dfab7ae32ff9c82,
                                0x679dd514582f9fcf, 0x0f6d2b697bd44da8, 0x77e36f7304c48942,
                                0x3f9d85a86a1d36c8, 0x1112e6ad91d692a1};
constexpr iv_t sha512_256_iv = {0x22312194fc2bf72c, 0x9f555fa3c84c64c2, 0x2393b86b6f53b151,
                                0x963877195940eabd, 0x96283ee2a88effe3, 0xbe5e1e2553863992,
                                0x2b0199fc2c85b8aa, 0x0eb72ddc81c52ca2};
constexpr iv_t sha384_iv = {0xcbbb9d5dc1059ed8, 0x629a292a367cd507, 0x9159015a3070dd17,
                            0x152fecd8f70e5939, 0x67332667ffc00b31, 0x8eb44a8768581511,
                            0xdb0c2e0d64f98fa7, 0x47b5481dbefa4fa4};
constexpr iv_t sha512_iv = {0x6a09e667f3bcc908, 0xbb67ae8584caa73b, 0x3c6ef372fe94f82b,
                            0xa54ff53a5f1d36f1, 0x510e527fade682d1, 0x9b05688c2b3e6c1f,
                            0x1f83d9abfb41bd6b, 0x5be0cd19137e2179};

sha512_engine::block_fn block_function(sha512_path path) noexcept {
    // Asking for AVX2 on a processor without AVX2 and BMI2, or in a build without that code,
    // quietly gives the portable function.
    if (path == sha512_path::avx2 && sha512_path_available(path)) return detail::sha512_blocks_avx2;
    return detail::sha512_blocks_portable;
}

}  // namespace

bool sha512_path_available(sha512_path path) noexcept {
    return path == sha512_path::portable ||
           (detail::sha512_avx2_built && host_cpu().avx2 && host_cpu().bmi2);
}

sha512_path sha512_best_path() noexcept {
    return sha512_path_available(sha512_path::avx2) ? sha512_path::avx2 : sha512_path::portable;
}

sha512_engine::sha512_engine(variant kind, sha512_path path) noexcept : compress_(block_function(path)) {
    init(kind);
}

sha512_engine::~sha512_engine() { wipe(); }

sha512_path sha512_engine::path() const noexcept {
    // Any pointer other than the portable function is reported as AVX2, since block_function
    // returns only these two.
    return compress_ == detail::sha512_blocks_portable ? sha512_path::portable : sha512_path::avx2;
}

void sha512_engine::wipe() noexcept {
    detail::wipe(state_.data(), sizeof state_);
    buffer_.wipe();
    length_low_ = length_high_ = 0;
}

void sha512_engine::init(variant kind) noexcept {
    wipe();
    kind_ = kind;
    switch (kind) {
        case variant::sha512_224: state_ = sha512_224_iv; break;
        case variant::sha512_256: state_ = sha512_256_iv; break;
        case variant::sha384: state_ = sha384_iv; break;
        case variant::sha512: state_ = sha512_iv; break;
    }
}

void sha512_engine::update(std::span<const std::uint8_t> data) noexcept {
    const std::uint64_t before = length_low_;
    length_low_ += data.size();
    // Unsigned wraparound marks a carry into the high word: with length_low_ at 2^64 − 1, adding
    // one byte leaves 0, which is less than before.
    if (length_low_ < before) ++length_high_;
    buffer_.absorb(data, state_.data(), compress_);
}

std::size_t sha512_engine::final(std::span<std::uint8_t> out) noexcept {
    std::array<std::uint8_t, 16> bits;  // the message length in bits, 128-bit
    // This is the byte count times 8 as a 128-bit value. The three top bits of the low word move
    // into the high word, so length_low_ = 2^61 gives a high word of 1 and a low word of 0.
    detail::store_be64(bits.data(), (length_high_ << 3) | (length_low_ >> 61));
    detail::store_be64(bits.data() + 8, length_low_ << 3);
    buffer_.pad(bits, state_.data(), compress_);
    const std::size_t written = detail::write_digest(state_, digest_size(), out);
    // Restarting wipes the state the digest was read from, so the same context can hash another
    // message of the same variant.
    init(kind_);
    return written;
}

std::size_t sha512_engine::digest(variant kind, std::span<const std::uint8_t> data,
                                  std::span<std::uint8_t> out, sha512_path path) noexcept {
    sha512_engine engine(kind, path);
    engine.update(data);
    return engine.final(out);
}

}  // namespace vt::engines
