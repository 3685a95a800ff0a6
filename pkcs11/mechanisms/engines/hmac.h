#pragma once
// HMAC over one of the SHA-2 engines: SHA-256 / SHA-224 (hmac_sha256) or the
// SHA-512 family (hmac_sha512). The padded key's inner and outer blocks are
// compressed once at init and kept, so reset() and every later message cost
// only the message and one outer block. Allocation-free; all key-derived
// state is wiped on destruction (by the engines).

#include <array>
#include <cstddef>
#include <cstring>
#include <span>

#include "pkcs11/mechanisms/engines/byte_order.h"
#include "pkcs11/mechanisms/engines/sha256_engine.h"
#include "pkcs11/mechanisms/engines/sha512_engine.h"

namespace vt::engines {

// What hmac needs to know of an engine beyond its interface.
template <class Engine>
struct hmac_traits;

template <>
struct hmac_traits<sha256_engine> {
    using path = sha256_path;
    static constexpr sha256_engine::variant default_variant = sha256_engine::variant::sha256;
    static path best_path() noexcept { return sha256_best_path(); }
};

template <>
struct hmac_traits<sha512_engine> {
    using path = sha512_path;
    static constexpr sha512_engine::variant default_variant = sha512_engine::variant::sha512;
    static path best_path() noexcept { return sha512_best_path(); }
};

template <class Engine>
class hmac {
    using traits = hmac_traits<Engine>;

public:
    using variant = typename Engine::variant;
    using path = typename traits::path;
    static constexpr std::size_t max_mac_size = Engine::max_digest_size;

    // Starts with an empty key.
    hmac() noexcept { init({}); }
    explicit hmac(std::span<const std::uint8_t> key, variant kind = traits::default_variant,
                  path on = traits::best_path()) noexcept {
        init(key, kind, on);
    }

    // Any key length; a key longer than the block is hashed first.
    void init(std::span<const std::uint8_t> key, variant kind = traits::default_variant,
              path on = traits::best_path()) noexcept {
        constexpr std::size_t block = Engine::block_size;
        std::array<std::uint8_t, block> pad{};
        Engine hash(kind, on);
        if (key.size() > block) {
            hash.update(key);
            hash.final(pad);
        } else if (!key.empty()) {
            std::memcpy(pad.data(), key.data(), key.size());
        }
        for (auto& b : pad) b ^= 0x36;
        hash.update(pad);
        inner_start_ = hash;
        hash.init(kind);
        for (auto& b : pad) b ^= 0x36 ^ 0x5c;
        hash.update(pad);
        outer_start_ = hash;
        inner_ = inner_start_;
        detail::wipe(pad.data(), pad.size());
    }

    // Restarts a message with the same key.
    void reset() noexcept { inner_ = inner_start_; }
    void update(std::span<const std::uint8_t> data) noexcept { inner_.update(data); }

    // Writes the first min(out.size(), mac_size()) bytes of the MAC, returns
    // their count, and restarts with the same key.
    std::size_t final(std::span<std::uint8_t> out) noexcept {
        std::array<std::uint8_t, Engine::max_digest_size> inner_digest;
        const std::size_t inner_size = inner_.final(inner_digest);
        Engine outer = outer_start_;
        outer.update(std::span(inner_digest.data(), inner_size));
        detail::wipe(inner_digest.data(), inner_digest.size());
        reset();
        return outer.final(out);
    }

    std::size_t mac_size() const noexcept { return inner_.digest_size(); }

    // One-shot MAC of `data`; same output rule as final().
    static std::size_t compute(std::span<const std::uint8_t> key, std::span<const std::uint8_t> data,
                               std::span<std::uint8_t> out, variant kind = traits::default_variant,
                               path on = traits::best_path()) noexcept {
        hmac mac(key, kind, on);
        mac.update(data);
        return mac.final(out);
    }

private:
    Engine inner_start_;  // after the key ^ ipad block
    Engine outer_start_;  // after the key ^ opad block
    Engine inner_;
};

using hmac_sha256 = hmac<sha256_engine>;
using hmac_sha512 = hmac<sha512_engine>;

}  // namespace vt::engines
