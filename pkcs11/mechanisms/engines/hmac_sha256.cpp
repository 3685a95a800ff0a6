/*
 * Computes HMAC over sha256_engine. init turns the key into one zero-padded block and compresses
 * key ^ ipad and key ^ opad once each, keeping both engine states. update feeds inner_ only. final
 * hashes the inner digest under a copy of outer_start_ and then restarts inner_ from inner_start_.
 */
#include "pkcs11/mechanisms/engines/hmac_sha256.h"

#include <array>
#include <cstring>

#include "pkcs11/mechanisms/engines/byte_order.h"

namespace vt::engines {

void hmac_sha256::init(std::span<const std::uint8_t> key, variant kind, sha256_path path) noexcept {
    constexpr std::size_t block = sha256_engine::block_size;
    std::array<std::uint8_t, block> pad{};
    sha256_engine hash(kind, path);
    // A key longer than 64 bytes becomes its 28- or 32-byte digest; final() also restarts hash, so
    // the ipad block starts from the initial values.
    if (key.size() > block) {
        hash.update(key);
        hash.final(pad);
    } else if (!key.empty()) {
        std::memcpy(pad.data(), key.data(), key.size());
    }

    for (auto& b : pad) b ^= 0x36;
    hash.update(pad);
    inner_start_ = hash;
    // hash already holds the ipad block, so it is restarted before the opad block goes in.
    hash.init(kind);
    // XOR with 0x36 ^ 0x5c undoes the ipad and applies the opad in one pass.
    for (auto& b : pad) b ^= 0x36 ^ 0x5c;
    hash.update(pad);
    outer_start_ = hash;
    inner_ = inner_start_;
    detail::wipe(pad.data(), pad.size());
}

std::size_t hmac_sha256::final(std::span<std::uint8_t> out) noexcept {
    std::array<std::uint8_t, sha256_engine::max_digest_size> inner_digest;
    const std::size_t inner_size = inner_.final(inner_digest);
    // A copy, so outer_start_ stays ready for the next message.
    sha256_engine outer = outer_start_;
    outer.update(std::span(inner_digest.data(), inner_size));
    detail::wipe(inner_digest.data(), inner_digest.size());
    reset();
    return outer.final(out);
}

std::size_t hmac_sha256::compute(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                                 std::span<std::uint8_t> out, variant kind, sha256_path path) noexcept {
    hmac_sha256 mac(key, kind, path);
    mac.update(data);
    return mac.final(out);
}

}  // namespace vt::engines
