/*
 * Streams SHA-256 or SHA-224 through one compression function chosen at construction. update
 * counts the bytes and lets the block buffer compress whole blocks. final pads with the bit
 * length, writes the digest, and re-inits the same variant, so the engine can be reused at once.
 * The two variants differ only in their initial state and in how many digest bytes are written.
 */
#include "pkcs11/mechanisms/engines/sha256_engine.h"

#include "pkcs11/mechanisms/engines/byte_order.h"
#include "pkcs11/mechanisms/engines/cpu_features.h"
#include "pkcs11/mechanisms/engines/sha256_blocks.h"

namespace vt::engines {
namespace {

constexpr std::array<std::uint32_t, 8> sha224_iv = {
    0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939, 0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr std::array<std::uint32_t, 8> sha256_iv = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

// Only sha_ni on a processor reporting the SHA instructions gets the accelerated function; every
// other request yields the portable one.
sha256_engine::block_fn block_function(sha256_path path) noexcept {
    if (path == sha256_path::sha_ni && sha256_path_available(path)) return detail::sha256_blocks_sha_ni;
    return detail::sha256_blocks_portable;
}

}  // namespace

bool sha256_path_available(sha256_path path) noexcept {
    return path == sha256_path::portable || host_cpu().sha;
}

sha256_path sha256_best_path() noexcept {
    return host_cpu().sha ? sha256_path::sha_ni : sha256_path::portable;
}

sha256_engine::sha256_engine() noexcept : sha256_engine(variant::sha256) {}

sha256_engine::sha256_engine(variant kind, sha256_path path) noexcept
    : compress_(block_function(path)) {
    init(kind);
}

sha256_engine::~sha256_engine() { wipe(); }

// Read back from the stored function pointer, so a sha_ni request that fell back reports portable.
sha256_path sha256_engine::path() const noexcept {
    return compress_ == detail::sha256_blocks_portable ? sha256_path::portable : sha256_path::sha_ni;
}

void sha256_engine::wipe() noexcept {
    detail::wipe(state_.data(), sizeof state_);
    buffer_.wipe();
    length_ = 0;
}

// compress_ is left untouched, so the chosen path survives every restart.
void sha256_engine::init(variant kind) noexcept {
    wipe();
    kind_ = kind;
    state_ = kind == variant::sha224 ? sha224_iv : sha256_iv;
}

void sha256_engine::update(std::span<const std::uint8_t> data) noexcept {
    length_ += data.size();
    buffer_.absorb(data, state_.data(), compress_);
}

std::size_t sha256_engine::final(std::span<std::uint8_t> out) noexcept {
    std::array<std::uint8_t, 8> bits;  // the message length in bits
    // For a 3-byte message the field holds 24. Byte 3 becomes 0x80, bytes 4..55 are zeros and
    // 56..63 are the length, in one block. A 56-byte message puts 0x80 at byte 56, past the room
    // of 56, so it needs a second block.
    detail::store_be64(bits.data(), length_ * 8);
    buffer_.pad(bits, state_.data(), compress_);
    const std::size_t written = detail::write_digest(state_, digest_size(), out);
    // Restarting also wipes the final state, and the digest is already copied to out.
    init(kind_);
    return written;
}

std::size_t sha256_engine::digest(variant kind, std::span<const std::uint8_t> data,
                                  std::span<std::uint8_t> out, sha256_path path) noexcept {
    sha256_engine engine(kind, path);
    engine.update(data);
    return engine.final(out);
}

}  // namespace vt::engines
