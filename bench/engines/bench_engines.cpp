// Throughput of the module's own engines against mbed TLS and OpenSSL's EVP
// layer (what SoftHSM2 computes with), over 32 bytes and 1 MiB. Every
// iteration is a whole operation as a PKCS#11 call makes it: key set-up,
// data, result. Triple DES has no engine of ours: mbed TLS keeps up with
// OpenSSL there, so the module uses it as is.
#include <benchmark/benchmark.h>
#include <mbedtls/aes.h>
#include <mbedtls/des.h>
#include <mbedtls/md.h>
#include <mbedtls/sha256.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "pkcs11/mechanisms/engines/aes_engine.h"
#include "pkcs11/mechanisms/engines/hmac.h"
#include "pkcs11/mechanisms/engines/sha256_engine.h"

namespace {

using namespace vt::engines;

constexpr std::size_t sizes[] = {32, 1u << 20};

struct buffers {
    std::vector<std::uint8_t> in = std::vector<std::uint8_t>((1u << 20) + 64, 0x5a);
    std::vector<std::uint8_t> out = std::vector<std::uint8_t>((1u << 20) + 64);
    std::array<std::uint8_t, 32> key{};
    std::array<std::uint8_t, 16> iv{};
    buffers() {
        for (std::size_t i = 0; i < key.size(); ++i) key[i] = static_cast<std::uint8_t>(i * 7 + 1);
    }
};
buffers buf;

void done(benchmark::State& state, std::size_t n) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

// SHA-256

void sha256_ours(benchmark::State& state, std::size_t n, sha256_path path) {
    std::array<std::uint8_t, 32> d{};
    for (auto _ : state) {
        sha256_engine::digest(sha256_engine::variant::sha256, std::span(buf.in).first(n), d, path);
        benchmark::DoNotOptimize(d);
    }
    state.SetLabel(path == sha256_path::sha_ni ? "sha_ni" : "portable");
    done(state, n);
}

void sha256_mbedtls(benchmark::State& state, std::size_t n) {
    std::array<std::uint8_t, 32> d{};
    for (auto _ : state) {
        mbedtls_sha256_ret(buf.in.data(), n, d.data(), 0);
        benchmark::DoNotOptimize(d);
    }
    done(state, n);
}

void sha256_openssl(benchmark::State& state, std::size_t n) {
    std::array<std::uint8_t, 32> d{};
    unsigned len = 0;
    for (auto _ : state) {
        EVP_Digest(buf.in.data(), n, d.data(), &len, EVP_sha256(), nullptr);
        benchmark::DoNotOptimize(d);
    }
    done(state, n);
}

// HMAC-SHA-256 with a 32-byte key

void hmac_ours(benchmark::State& state, std::size_t n) {
    std::array<std::uint8_t, 32> mac{};
    for (auto _ : state) {
        hmac_sha256::compute(buf.key, std::span(buf.in).first(n), mac);
        benchmark::DoNotOptimize(mac);
    }
    state.SetLabel(sha256_best_path() == sha256_path::sha_ni ? "sha_ni" : "portable");
    done(state, n);
}

void hmac_mbedtls(benchmark::State& state, std::size_t n) {
    std::array<std::uint8_t, 32> mac{};
    const auto* md = mbedtls_md_info_from_type(MBEDTLS_MD_SHA256);
    for (auto _ : state) {
        mbedtls_md_hmac(md, buf.key.data(), buf.key.size(), buf.in.data(), n, mac.data());
        benchmark::DoNotOptimize(mac);
    }
    done(state, n);
}

void hmac_openssl(benchmark::State& state, std::size_t n) {
    std::array<std::uint8_t, 32> mac{};
    EVP_MAC* hmac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
    char digest[] = "SHA256";
    const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                                 OSSL_PARAM_construct_end()};
    for (auto _ : state) {
        EVP_MAC_CTX* ctx = EVP_MAC_CTX_new(hmac);
        std::size_t len = 0;
        EVP_MAC_init(ctx, buf.key.data(), buf.key.size(), params);
        EVP_MAC_update(ctx, buf.in.data(), n);
        EVP_MAC_final(ctx, mac.data(), &len, mac.size());
        EVP_MAC_CTX_free(ctx);
        benchmark::DoNotOptimize(mac);
    }
    EVP_MAC_free(hmac);
    done(state, n);
}

// AES-256-CBC

void aes_ours(benchmark::State& state, std::size_t n, aes_engine::direction dir, aes_path path) {
    for (auto _ : state) {
        aes_engine aes;
        auto iv = buf.iv;
        aes.init(dir, buf.key, path);
        aes.cbc(iv, std::span(buf.in).first(n), buf.out);
        benchmark::DoNotOptimize(buf.out.data());
    }
    state.SetLabel(path == aes_path::aes_ni ? "aes_ni" : "mbedtls");
    done(state, n);
}

void aes_mbedtls(benchmark::State& state, std::size_t n, aes_engine::direction dir) {
    const bool enc = dir == aes_engine::direction::encrypt;
    for (auto _ : state) {
        mbedtls_aes_context ctx;
        mbedtls_aes_init(&ctx);
        auto iv = buf.iv;
        if (enc)
            mbedtls_aes_setkey_enc(&ctx, buf.key.data(), 256);
        else
            mbedtls_aes_setkey_dec(&ctx, buf.key.data(), 256);
        mbedtls_aes_crypt_cbc(&ctx, enc ? MBEDTLS_AES_ENCRYPT : MBEDTLS_AES_DECRYPT, n, iv.data(),
                              buf.in.data(), buf.out.data());
        mbedtls_aes_free(&ctx);
        benchmark::DoNotOptimize(buf.out.data());
    }
    done(state, n);
}

void evp_cipher(benchmark::State& state, std::size_t n, const EVP_CIPHER* cipher, bool enc) {
    for (auto _ : state) {
        EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
        int len = 0, last = 0;
        EVP_CipherInit_ex(ctx, cipher, nullptr, buf.key.data(), buf.iv.data(), enc ? 1 : 0);
        EVP_CIPHER_CTX_set_padding(ctx, 0);
        EVP_CipherUpdate(ctx, buf.out.data(), &len, buf.in.data(), static_cast<int>(n));
        EVP_CipherFinal_ex(ctx, buf.out.data() + len, &last);
        EVP_CIPHER_CTX_free(ctx);
        benchmark::DoNotOptimize(buf.out.data());
    }
    done(state, n);
}

// Triple DES CBC (three keys)

void des3_mbedtls(benchmark::State& state, std::size_t n) {
    for (auto _ : state) {
        mbedtls_des3_context ctx;
        mbedtls_des3_init(&ctx);
        std::array<std::uint8_t, 8> iv{};
        mbedtls_des3_set3key_enc(&ctx, buf.key.data());
        mbedtls_des3_crypt_cbc(&ctx, MBEDTLS_DES_ENCRYPT, n, iv.data(), buf.in.data(), buf.out.data());
        mbedtls_des3_free(&ctx);
        benchmark::DoNotOptimize(buf.out.data());
    }
    done(state, n);
}

void register_all() {
    using dir = aes_engine::direction;
    const auto add = [](const std::string& name, auto fn) {
        benchmark::RegisterBenchmark(name.c_str(), fn)->Unit(benchmark::kMicrosecond);
    };
    for (const std::size_t n : sizes) {
        const std::string size = n == 32 ? "32B" : "1MiB";
        add("sha256/" + size + "/ours", [n](auto& s) { sha256_ours(s, n, sha256_best_path()); });
        add("sha256/" + size + "/ours_portable", [n](auto& s) { sha256_ours(s, n, sha256_path::portable); });
        add("sha256/" + size + "/mbedtls", [n](auto& s) { sha256_mbedtls(s, n); });
        add("sha256/" + size + "/openssl", [n](auto& s) { sha256_openssl(s, n); });
    }
    for (const std::size_t n : sizes) {
        const std::string size = n == 32 ? "32B" : "1MiB";
        add("hmac_sha256/" + size + "/ours", [n](auto& s) { hmac_ours(s, n); });
        add("hmac_sha256/" + size + "/mbedtls", [n](auto& s) { hmac_mbedtls(s, n); });
        add("hmac_sha256/" + size + "/openssl", [n](auto& s) { hmac_openssl(s, n); });
    }
    for (const dir d : {dir::encrypt, dir::decrypt}) {
        const std::string op = d == dir::encrypt ? "aes256_cbc_encrypt/" : "aes256_cbc_decrypt/";
        for (const std::size_t n : sizes) {
            const std::string size = n == 32 ? "32B" : "1MiB";
            add(op + size + "/ours", [n, d](auto& s) { aes_ours(s, n, d, aes_best_path()); });
            add(op + size + "/mbedtls", [n, d](auto& s) { aes_mbedtls(s, n, d); });
            add(op + size + "/openssl",
                [n, d](auto& s) { evp_cipher(s, n, EVP_aes_256_cbc(), d == dir::encrypt); });
        }
    }
    for (const std::size_t n : sizes) {
        const std::string size = n == 32 ? "32B" : "1MiB";
        add("des3_cbc_encrypt/" + size + "/ours_mbedtls", [n](auto& s) { des3_mbedtls(s, n); });
        add("des3_cbc_encrypt/" + size + "/openssl",
            [n](auto& s) { evp_cipher(s, n, EVP_des_ede3_cbc(), true); });
    }
}

}  // namespace

int main(int argc, char** argv) {
    register_all();
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
