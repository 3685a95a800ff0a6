/*
 * Runs AES either on the processor's AES instructions, using an expanded round-key array, or on an
 * mbed TLS context. The path is chosen per engine at init(). init() makes rounds_ nonzero only on
 * success, and ecb() and cbc() refuse to run until then. clear() wipes whichever key store the
 * current path filled.
 */
#include "pkcs11/mechanisms/engines/aes_engine.h"

#include "pkcs11/mechanisms/engines/byte_order.h"
#include "pkcs11/mechanisms/engines/cpu_features.h"

namespace vt::engines {

bool aes_path_available(aes_path path) noexcept {
    // The mbed TLS path is always usable. The aes_ni path needs host_cpu().aes, which detection
    // leaves false off x86.
    return path == aes_path::mbedtls || host_cpu().aes;
}

aes_path aes_best_path() noexcept { return host_cpu().aes ? aes_path::aes_ni : aes_path::mbedtls; }

aes_engine::aes_engine() noexcept { mbedtls_aes_init(&mbed_); }

aes_engine::~aes_engine() { clear(); }

void aes_engine::clear() noexcept {
    if (rounds_ == 0) return;  // nothing was set up (a failed set-up cleans after itself)
    if (path_ == aes_path::aes_ni) {
        detail::wipe(round_keys_.data(), round_keys_.size());
    } else {
        mbedtls_aes_free(&mbed_);  // wipes the context
        mbedtls_aes_init(&mbed_);
    }
    rounds_ = 0;
}

bool aes_engine::init(direction dir, std::span<const std::uint8_t> key, aes_path path) noexcept {
    // Clearing first wipes any previous key and leaves rounds_ at 0, so a rejected key size leaves
    // the engine not ready rather than holding the old key.
    clear();
    const std::size_t n = key.size();
    if (n != 16 && n != 24 && n != 32) return false;
    dir_ = dir;
    // A requested path the processor lacks is replaced by mbed TLS instead of failing.
    path_ = aes_path_available(path) ? path : aes_path::mbedtls;
    if (path_ == aes_path::aes_ni) {
        rounds_ = detail::aes_ni_expand_key(key.data(), n, dir == direction::decrypt,
                                            round_keys_.data());
        return true;
    }
    const auto bits = static_cast<unsigned>(n * 8);
    const int rc = dir == direction::encrypt ? mbedtls_aes_setkey_enc(&mbed_, key.data(), bits)
                                             : mbedtls_aes_setkey_dec(&mbed_, key.data(), bits);
    if (rc != 0) {
        mbedtls_aes_free(&mbed_);
        mbedtls_aes_init(&mbed_);
        return false;
    }
    // Key size sets the round count: 16 bytes gives 4+6 = 10, 24 gives 12 and 32 gives 14. These
    // match what aes_ni_expand_key returns for the other path.
    rounds_ = static_cast<int>(n / 4 + 6);
    return true;
}

bool aes_engine::ecb(std::span<const std::uint8_t> in, std::span<std::uint8_t> out) noexcept {
    if (!lengths_fit(in.size(), out.size())) return false;
    const std::size_t blocks = in.size() / block_size;
    // Empty input succeeds with nothing written, and for CBC the iv is left as it was.
    if (blocks == 0) return true;
    if (path_ == aes_path::aes_ni) {
        if (dir_ == direction::encrypt)
            detail::aes_ni_ecb_encrypt(round_keys_.data(), rounds_, in.data(), out.data(), blocks);
        else
            detail::aes_ni_ecb_decrypt(round_keys_.data(), rounds_, in.data(), out.data(), blocks);
        return true;
    }
    const int mode = dir_ == direction::encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    // One 16-byte block per call at the same offset in both buffers, so running in place works.
    for (std::size_t i = 0; i < in.size(); i += block_size)
        mbedtls_aes_crypt_ecb(&mbed_, mode, in.data() + i, out.data() + i);
    return true;
}

bool aes_engine::cbc(std::span<std::uint8_t, block_size> iv, std::span<const std::uint8_t> in,
                     std::span<std::uint8_t> out) noexcept {
    if (!lengths_fit(in.size(), out.size())) return false;
    const std::size_t blocks = in.size() / block_size;
    if (blocks == 0) return true;
    if (path_ == aes_path::aes_ni) {
        if (dir_ == direction::encrypt)
            detail::aes_ni_cbc_encrypt(round_keys_.data(), rounds_, iv.data(), in.data(), out.data(),
                                       blocks);
        else
            detail::aes_ni_cbc_decrypt(round_keys_.data(), rounds_, iv.data(), in.data(), out.data(),
                                       blocks);
        return true;
    }
    const int mode = dir_ == direction::encrypt ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT;
    // mbed TLS updates `iv` in place to the last ciphertext block, the same contract as the aes_ni
    // path. in.size() is already known to be a multiple of 16.
    return mbedtls_aes_crypt_cbc(&mbed_, mode, in.size(), iv.data(), in.data(), out.data()) == 0;
}

}  // namespace vt::engines
