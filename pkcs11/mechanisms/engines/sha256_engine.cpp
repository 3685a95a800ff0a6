#include "pkcs11/mechanisms/engines/sha256_engine.h"

#include <algorithm>
#include <cstring>

#include "pkcs11/mechanisms/engines/byte_order.h"
#include "pkcs11/mechanisms/engines/cpu_features.h"
#include "pkcs11/mechanisms/engines/sha256_blocks.h"

namespace vt::engines {
namespace {

constexpr std::array<std::uint32_t, 8> sha224_iv = {
    0xc1059ed8, 0x367cd507, 0x3070dd17, 0xf70e5939, 0xffc00b31, 0x68581511, 0x64f98fa7, 0xbefa4fa4};
constexpr std::array<std::uint32_t, 8> sha256_iv = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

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

sha256_path sha256_engine::path() const noexcept {
    return compress_ == detail::sha256_blocks_portable ? sha256_path::portable : sha256_path::sha_ni;
}

void sha256_engine::wipe() noexcept {
    detail::wipe(state_.data(), sizeof state_);
    detail::wipe(block_.data(), block_.size());
    length_ = 0;
    buffered_ = 0;
}

void sha256_engine::init(variant kind) noexcept {
    wipe();
    kind_ = kind;
    state_ = kind == variant::sha224 ? sha224_iv : sha256_iv;
}

void sha256_engine::update(std::span<const std::uint8_t> data) noexcept {
    if (data.empty()) return;  // data() may be null
    length_ += data.size();
    const std::uint8_t* p = data.data();
    std::size_t n = data.size();
    if (buffered_ != 0) {
        const std::size_t take = std::min(n, block_size - buffered_);
        std::memcpy(block_.data() + buffered_, p, take);
        buffered_ = static_cast<std::uint8_t>(buffered_ + take);
        p += take;
        n -= take;
        if (buffered_ < block_size) return;
        compress_(state_.data(), block_.data(), 1);
        buffered_ = 0;
    }
    if (n >= block_size) {
        compress_(state_.data(), p, n / block_size);
        p += n - n % block_size;
        n %= block_size;
    }
    if (n != 0) {
        std::memcpy(block_.data(), p, n);
        buffered_ = static_cast<std::uint8_t>(n);
    }
}

std::size_t sha256_engine::final(std::span<std::uint8_t> out) noexcept {
    // 0x80, zeros, then the message length in bits (big-endian, 64 bits)
    const std::uint64_t bits = length_ * 8;
    std::size_t n = buffered_;
    block_[n++] = 0x80;
    if (n > block_size - 8) {
        std::fill(block_.begin() + static_cast<std::ptrdiff_t>(n), block_.end(), std::uint8_t{0});
        compress_(state_.data(), block_.data(), 1);
        n = 0;
    }
    std::fill(block_.begin() + static_cast<std::ptrdiff_t>(n), block_.end() - 8, std::uint8_t{0});
    detail::store_be64(block_.data() + block_size - 8, bits);
    compress_(state_.data(), block_.data(), 1);

    std::array<std::uint8_t, max_digest_size> digest;
    for (std::size_t i = 0; i < state_.size(); ++i) detail::store_be32(digest.data() + 4 * i, state_[i]);
    const std::size_t written = std::min(out.size(), digest_size());
    if (written != 0) std::memcpy(out.data(), digest.data(), written);
    detail::wipe(digest.data(), digest.size());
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
