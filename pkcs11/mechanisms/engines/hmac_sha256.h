#pragma once
// HMAC over the SHA-256 engine (SHA-256 or SHA-224 as the hash). The padded
// key's inner and outer blocks are compressed once at init and kept, so
// reset() and every later message cost only the message and one outer
// block. Allocation-free; all key-derived state is wiped on destruction.

#include <cstddef>
#include <span>

#include "pkcs11/mechanisms/engines/sha256_engine.h"

namespace vt::engines {

class hmac_sha256 {
public:
    using variant = sha256_engine::variant;
    static constexpr std::size_t max_mac_size = sha256_engine::max_digest_size;

    // Starts with an empty key.
    hmac_sha256() noexcept { init({}); }
    hmac_sha256(std::span<const std::uint8_t> key, variant kind = variant::sha256,
                sha256_path path = sha256_best_path()) noexcept {
        init(key, kind, path);
    }

    // Any key length; a key longer than the block is hashed first.
    void init(std::span<const std::uint8_t> key, variant kind = variant::sha256,
              sha256_path path = sha256_best_path()) noexcept;
    // Restarts a message with the same key.
    void reset() noexcept { inner_ = inner_start_; }
    void update(std::span<const std::uint8_t> data) noexcept { inner_.update(data); }
    // Writes the first min(out.size(), mac_size()) bytes of the MAC, returns
    // their count, and restarts with the same key.
    std::size_t final(std::span<std::uint8_t> out) noexcept;

    std::size_t mac_size() const noexcept { return inner_.digest_size(); }

    // One-shot MAC of `data`; same output rule as final().
    static std::size_t compute(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                               std::span<std::uint8_t> out, variant kind = variant::sha256,
                               sha256_path path = sha256_best_path()) noexcept;

private:
    sha256_engine inner_start_;  // after the key ^ ipad block
    sha256_engine outer_start_;  // after the key ^ opad block
    sha256_engine inner_;
};

}  // namespace vt::engines
