// Encryption chains (CBC) are latency-bound: one block at a time with the
// whole schedule unrolled. ECB and CBC decryption run eight independent
// blocks side by side to keep the AES unit busy. All loads of a group come
// before its stores, so `in` and `out` may be the same buffer.
#include "pkcs11/mechanisms/engines/aes_ni.h"

#include "pkcs11/mechanisms/engines/cpu_features.h"

#if VT_ENGINES_X86

#include <immintrin.h>

#include <cstring>

#include "pkcs11/mechanisms/engines/byte_order.h"

namespace vt::engines::detail {
namespace {

// Group width for ECB and CBC decryption. Blocks left over after whole groups go through the
// single-block tail loop. For example, 19 blocks run as two groups of eight and then three
// singles.
constexpr int lanes = 8;

// Unaligned loads and stores, so callers' byte buffers need no 16-byte alignment.
VT_X86_INLINE("aes,sse4.1") __m128i load(const std::uint8_t* p) noexcept {
    return _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
}
VT_X86_INLINE("aes,sse4.1") void store(std::uint8_t* p, __m128i v) noexcept {
    _mm_storeu_si128(reinterpret_cast<__m128i*>(p), v);
}

// Word 0 of the instruction's result has neither the rotation nor the round constant, and the
// constant passed is 0 anyway. The result is the S-box substitution of each of w's four bytes, and
// the key expansion applies the rotation and rcon itself.
VT_X86_TARGET("aes,sse4.1")
std::uint32_t sub_word(std::uint32_t w) noexcept {
    // aeskeygenassist substitutes word 1 of its operand into word 0
    const __m128i v = _mm_set_epi32(0, 0, static_cast<int>(w), 0);
    return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_aeskeygenassist_si128(v, 0)));
}

// Rounds is a template parameter, so the round loops have fixed trip counts and unroll fully.
template <int Rounds>
VT_X86_TARGET("aes,sse4.1")
void ecb_encrypt(const std::uint8_t* rk, const std::uint8_t* in, std::uint8_t* out,
                 std::size_t blocks) noexcept {
    // The round keys are copied once per call into locals that the compiler can keep in registers
    // across all blocks.
    __m128i k[Rounds + 1];
    for (int r = 0; r <= Rounds; ++r) k[r] = load(rk + 16 * r);
    for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
        __m128i x[lanes];
#pragma GCC unroll 8
        // XOR with k[0] is the initial key addition. Rounds 1 to Rounds-1 are full rounds, and
        // aesenclast with k[Rounds] is the final round without column mixing.
        for (int i = 0; i < lanes; ++i) x[i] = _mm_xor_si128(load(in + 16 * i), k[0]);
#pragma GCC unroll 14
        for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
            for (int i = 0; i < lanes; ++i) x[i] = _mm_aesenc_si128(x[i], k[r]);
        }
#pragma GCC unroll 8
        for (int i = 0; i < lanes; ++i) store(out + 16 * i, _mm_aesenclast_si128(x[i], k[Rounds]));
    }
    for (; blocks != 0; --blocks, in += 16, out += 16) {
        __m128i x = _mm_xor_si128(load(in), k[0]);
#pragma GCC unroll 14
        for (int r = 1; r < Rounds; ++r) x = _mm_aesenc_si128(x, k[r]);
        store(out, _mm_aesenclast_si128(x, k[Rounds]));
    }
    // Zeroes the local key copies, which may have been spilled to the stack, before returning.
    wipe_array(k);
}

template <int Rounds>
VT_X86_TARGET("aes,sse4.1")
void ecb_decrypt(const std::uint8_t* rk, const std::uint8_t* in, std::uint8_t* out,
                 std::size_t blocks) noexcept {
    // Expects the decryption schedule from aes_ni_expand_key with for_decryption set, because
    // aesdec needs the reversed keys with InvMixColumns applied.
    __m128i k[Rounds + 1];
    for (int r = 0; r <= Rounds; ++r) k[r] = load(rk + 16 * r);
    for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
        __m128i x[lanes];
#pragma GCC unroll 8
        for (int i = 0; i < lanes; ++i) x[i] = _mm_xor_si128(load(in + 16 * i), k[0]);
#pragma GCC unroll 14
        for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
            for (int i = 0; i < lanes; ++i) x[i] = _mm_aesdec_si128(x[i], k[r]);
        }
#pragma GCC unroll 8
        for (int i = 0; i < lanes; ++i) store(out + 16 * i, _mm_aesdeclast_si128(x[i], k[Rounds]));
    }
    for (; blocks != 0; --blocks, in += 16, out += 16) {
        __m128i x = _mm_xor_si128(load(in), k[0]);
#pragma GCC unroll 14
        for (int r = 1; r < Rounds; ++r) x = _mm_aesdec_si128(x, k[r]);
        store(out, _mm_aesdeclast_si128(x, k[Rounds]));
    }
    wipe_array(k);
}

// Encryption has no lanes because each block's input depends on the previous block's ciphertext.
template <int Rounds>
VT_X86_TARGET("aes,sse4.1")
void cbc_encrypt(const std::uint8_t* rk, std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                 std::size_t blocks) noexcept {
    __m128i k[Rounds + 1];
    for (int r = 0; r <= Rounds; ++r) k[r] = load(rk + 16 * r);
    // The chain carries C ^ k0: the last round adds k0 along with its own
    // key, so a block costs one xor ahead of the rounds instead of two.
    const __m128i last = _mm_xor_si128(k[Rounds], k[0]);
    // Trace: aesenclast with `last` yields E(P ^ C_prev) ^ k0, which is C ^ k0. XOR with the next
    // plaintext then gives P ^ C ^ k0, exactly the state after the initial key addition.
    __m128i chain = _mm_xor_si128(load(iv), k[0]);
    for (; blocks != 0; --blocks, in += 16, out += 16) {
        __m128i x = _mm_xor_si128(chain, load(in));
#pragma GCC unroll 14
        for (int r = 1; r < Rounds; ++r) x = _mm_aesenc_si128(x, k[r]);
        chain = _mm_aesenclast_si128(x, last);
        // XOR-ing k0 off the carried value recovers the real ciphertext block for output.
        store(out, _mm_xor_si128(chain, k[0]));
    }
    // `iv` becomes the last ciphertext block. With zero blocks the value written is iv ^ k0 ^ k0,
    // so the iv is unchanged.
    store(iv, _mm_xor_si128(chain, k[0]));
    wipe_array(k);
}

template <int Rounds>
VT_X86_TARGET("aes,sse4.1")
void cbc_decrypt(const std::uint8_t* rk, std::uint8_t* iv, const std::uint8_t* in, std::uint8_t* out,
                 std::size_t blocks) noexcept {
    __m128i k[Rounds + 1];
    for (int r = 0; r <= Rounds; ++r) k[r] = load(rk + 16 * r);
    // `chain` holds the ciphertext block before the current one, starting with the iv.
    __m128i chain = load(iv);
    for (; blocks >= lanes; blocks -= lanes, in += 16 * lanes, out += 16 * lanes) {
        // The ciphertext of the whole group is kept because each plaintext is the decrypted block
        // XOR-ed with ciphertext i-1. With `in` and `out` the same buffer, that ciphertext would
        // already be overwritten by the stores.
        __m128i c[lanes], x[lanes];
#pragma GCC unroll 8
        for (int i = 0; i < lanes; ++i) {
            c[i] = load(in + 16 * i);
            x[i] = _mm_xor_si128(c[i], k[0]);
        }
#pragma GCC unroll 14
        for (int r = 1; r < Rounds; ++r) {
#pragma GCC unroll 8
            for (int i = 0; i < lanes; ++i) x[i] = _mm_aesdec_si128(x[i], k[r]);
        }
        // The first block of a group chains to the previous group's last ciphertext, or to the iv
        // for the first group. The rest chain to c[i-1] within the group.
        store(out, _mm_xor_si128(_mm_aesdeclast_si128(x[0], k[Rounds]), chain));
#pragma GCC unroll 8
        for (int i = 1; i < lanes; ++i)
            store(out + 16 * i, _mm_xor_si128(_mm_aesdeclast_si128(x[i], k[Rounds]), c[i - 1]));
        chain = c[lanes - 1];
    }
    for (; blocks != 0; --blocks, in += 16, out += 16) {
        const __m128i c = load(in);
        __m128i x = _mm_xor_si128(c, k[0]);
#pragma GCC unroll 14
        for (int r = 1; r < Rounds; ++r) x = _mm_aesdec_si128(x, k[r]);
        store(out, _mm_xor_si128(_mm_aesdeclast_si128(x, k[Rounds]), chain));
        chain = c;
    }
    // `iv` ends as the last ciphertext block read, so a later call continues the same message.
    // With zero blocks it is rewritten unchanged.
    store(iv, chain);
    wipe_array(k);
}

// Calls fn.template operator()<Rounds>() for the round count.
template <typename Fn>
void with_rounds(int rounds, Fn&& fn) noexcept {
    // Only 10, 12 and 14 reach a kernel. Any other count returns without writing `out` or `iv`.
    switch (rounds) {
        case 10: fn.template operator()<10>(); break;
        case 12: fn.template operator()<12>(); break;
        case 14: fn.template operator()<14>(); break;
        default: break;
    }
}

}  // namespace

// AES key expansion on 32-bit words. w[60] fits the largest case, a 32-byte key: 4 × (14 + 1) = 60
// words. A 16-byte key gives nk 4, rounds 10 and total 44 words.
VT_X86_TARGET("aes,sse4.1")
int aes_ni_expand_key(const std::uint8_t* key, std::size_t key_size, bool for_decryption,
                      std::uint8_t* round_keys) noexcept {
    // The key expansion on little-endian words: byte 0 of a word is its low
    // byte, so the word rotation is a right rotation by 8.
    const int nk = static_cast<int>(key_size / 4);
    const int rounds = nk + 6;
    const int total = 4 * (rounds + 1);
    std::uint32_t w[60];
    std::memcpy(w, key, key_size);
    std::uint32_t rcon = 1;
    // j counts i modulo nk without a division, wrapping to 0 every nk words.
    for (int i = nk, j = 0; i < total; ++i, j = j + 1 == nk ? 0 : j + 1) {  // j = i % nk
        std::uint32_t t = w[i - 1];
        if (j == 0) {
            // On little-endian words, the right rotation by 8 is the rotation of the key bytes.
            // The round constant XORs into the low byte, which is byte 0.
            t = sub_word((t >> 8) | (t << 24)) ^ rcon;
            // Doubles rcon in GF(2^8): when bit 7 was set, XOR with 0x11b clears bit 8 and
            // reduces. For example, 0x80 becomes 0x100 ^ 0x11b = 0x1b.
            rcon = (rcon << 1) ^ ((rcon >> 7) * 0x11b);
        } else if (nk > 6 && j == 4) {
            t = sub_word(t);
        }
        w[i] = w[i - nk] ^ t;
    }
    if (!for_decryption) {
        // The encryption schedule is copied as expanded: (rounds + 1) × 16 bytes, for example 176
        // for a 16-byte key.
        std::memcpy(round_keys, w, 16 * static_cast<std::size_t>(rounds + 1));
    } else {
        // equivalent inverse cipher: reversed order, InvMixColumns on the inner keys
        const auto* ek = reinterpret_cast<const std::uint8_t*>(w);
        // The decryption schedule starts with the last encryption key and ends with the original
        // key. The keys between get InvMixColumns, as aesdec needs. With 10 rounds, round_keys
        // block 1 is InvMixColumns of expanded key 9.
        store(round_keys, load(ek + 16 * rounds));
        for (int r = 1; r < rounds; ++r)
            store(round_keys + 16 * r, _mm_aesimc_si128(load(ek + 16 * (rounds - r))));
        store(round_keys + 16 * rounds, load(ek));
    }
    // Clears the plain expanded schedule from the stack once it has been copied out.
    wipe_array(w);
    return rounds;
}

void aes_ni_ecb_encrypt(const std::uint8_t* rk, int rounds, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) noexcept {
    // The runtime round count is turned into the template argument, so each key size runs its own
    // fully unrolled kernel.
    with_rounds(rounds, [&]<int R>() { ecb_encrypt<R>(rk, in, out, blocks); });
}

void aes_ni_ecb_decrypt(const std::uint8_t* rk, int rounds, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) noexcept {
    with_rounds(rounds, [&]<int R>() { ecb_decrypt<R>(rk, in, out, blocks); });
}

void aes_ni_cbc_encrypt(const std::uint8_t* rk, int rounds, std::uint8_t* iv, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) noexcept {
    with_rounds(rounds, [&]<int R>() { cbc_encrypt<R>(rk, iv, in, out, blocks); });
}

void aes_ni_cbc_decrypt(const std::uint8_t* rk, int rounds, std::uint8_t* iv, const std::uint8_t* in,
                        std::uint8_t* out, std::size_t blocks) noexcept {
    with_rounds(rounds, [&]<int R>() { cbc_decrypt<R>(rk, iv, in, out, blocks); });
}

}  // namespace vt::engines::detail

#else  // not x86: never selected, aes_engine stays on mbed TLS

namespace vt::engines::detail {

// Off x86 these return 0 rounds and write nothing. host_cpu() reports no AES there, so aes_engine
// always falls back to mbed TLS and never calls them.
int aes_ni_expand_key(const std::uint8_t*, std::size_t, bool, std::uint8_t*) noexcept { return 0; }
void aes_ni_ecb_encrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t) noexcept {}
void aes_ni_ecb_decrypt(const std::uint8_t*, int, const std::uint8_t*, std::uint8_t*, std::size_t) noexcept {}
void aes_ni_cbc_encrypt(const std::uint8_t*, int, std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                        std::size_t) noexcept {}
void aes_ni_cbc_decrypt(const std::uint8_t*, int, std::uint8_t*, const std::uint8_t*, std::uint8_t*,
                        std::size_t) noexcept {}

}  // namespace vt::engines::detail

#endif
