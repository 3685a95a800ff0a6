// SHA-512 block function for x86-64 processors with AVX2 and BMI2. Blocks go
// in pairs: one AVX2 register holds two schedule words of each block, so the
// message schedule of both blocks is computed together, two words per step.
// The rounds stay scalar (they are one long dependency chain) and use rorx,
// which rotates without touching the flags or its source. The schedule steps
// are spread over the first block's rounds, so the vector units work while
// the scalar ones do; the second block's rounds then only read what was
// stored. An odd last block runs the same code with itself as its partner.
#include "pkcs11/mechanisms/engines/sha512_blocks.h"

#include <array>

#include "pkcs11/mechanisms/engines/byte_order.h"
#include "pkcs11/mechanisms/engines/cpu_features.h"

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))
#include <immintrin.h>
#endif

namespace vt::engines::detail {

#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__))

namespace {

#define VT_SHA512_FEATURES "avx2,bmi,bmi2"

// Round constants laid out as the schedule registers hold words: K[2i],
// K[2i+1] for the first block, then the same pair for the second.
struct paired_constants {
    alignas(32) std::array<std::uint64_t, 160> k;
};
constexpr paired_constants pair_constants(const std::uint64_t (&single)[80]) {
    paired_constants out{};
    for (std::size_t i = 0; i < 40; ++i) {
        out.k[4 * i] = out.k[4 * i + 2] = single[2 * i];
        out.k[4 * i + 1] = out.k[4 * i + 3] = single[2 * i + 1];
    }
    return out;
}

constexpr paired_constants paired_k = pair_constants(sha512_round_constants);

template <int N>
VT_X86_INLINE(VT_SHA512_FEATURES) std::uint64_t rotr(std::uint64_t x) noexcept {
    return (x >> N) | (x << (64 - N));
}

template <int N>
VT_X86_INLINE(VT_SHA512_FEATURES) __m256i rotr(__m256i x) noexcept {
    return _mm256_or_si256(_mm256_srli_epi64(x, N), _mm256_slli_epi64(x, 64 - N));
}

// Two new schedule words for each block, W[t] and W[t+1], from the sixteen
// before them, held as x0 = (W[t-16], W[t-15]) ... x7 = (W[t-2], W[t-1]).
// In two halves, so that a round can run between them.
VT_X86_INLINE(VT_SHA512_FEATURES)
__m256i next_words_start(__m256i x0, __m256i x1, __m256i x4, __m256i x5) noexcept {
    // A rotation by 8 bits is a byte shuffle.
    const __m256i rotr8 = _mm256_setr_epi8(1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8,
                                           1, 2, 3, 4, 5, 6, 7, 0, 9, 10, 11, 12, 13, 14, 15, 8);
    const __m256i w15 = _mm256_alignr_epi8(x1, x0, 8);  // (W[t-15], W[t-14])
    const __m256i w7 = _mm256_alignr_epi8(x5, x4, 8);   // (W[t-7], W[t-6])
    const __m256i s0 = _mm256_xor_si256(_mm256_xor_si256(rotr<1>(w15), _mm256_shuffle_epi8(w15, rotr8)),
                                        _mm256_srli_epi64(w15, 7));
    return _mm256_add_epi64(_mm256_add_epi64(x0, w7), s0);
}

VT_X86_INLINE(VT_SHA512_FEATURES) __m256i next_words_end(__m256i partial, __m256i x7) noexcept {
    const __m256i s1 = _mm256_xor_si256(_mm256_xor_si256(rotr<19>(x7), rotr<61>(x7)), _mm256_srli_epi64(x7, 6));
    return _mm256_add_epi64(partial, s1);
}

// Words 2i and 2i + 1 of both blocks, byte-swapped; their W + K go to slot i.
VT_X86_INLINE(VT_SHA512_FEATURES)
__m256i load_words(const std::uint8_t* first, const std::uint8_t* second, int i, std::uint64_t* wk,
                   const __m256i* k) noexcept {
    const __m256i swap = _mm256_setr_epi8(7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
                                          7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8);
    const __m128i lo = _mm_loadu_si128(reinterpret_cast<const __m128i*>(first + 16 * i));
    const __m128i hi = _mm_loadu_si128(reinterpret_cast<const __m128i*>(second + 16 * i));
    const __m256i words = _mm256_shuffle_epi8(_mm256_inserti128_si256(_mm256_castsi128_si256(lo), hi, 1), swap);
    _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * i), _mm256_add_epi64(words, _mm256_load_si256(k + i)));
    return words;
}

// Keeps the compiler from regrouping a sum across this point. The round adds
// its terms to h in the order they become ready, Sigma1(e) last, so that the
// chain from e to the next e is as short as it can be.
VT_X86_INLINE(VT_SHA512_FEATURES) void in_order(std::uint64_t& v) noexcept { __asm__("" : "+r"(v)); }

// One round with wk = W[t] + K[t]. The variables are named by the caller in
// rotated order, so no value moves between rounds. Maj(a, b, c) is computed
// as b ^ ((a ^ b) & (b ^ c)), where b ^ c is the a ^ b of the round before
// (kept in bc).
#define VT_SHA512_ROUND(a, b, c, d, e, f, g, h, wk)                                  \
    do {                                                                             \
        h += (wk);                                                                   \
        in_order(h);                                                                 \
        h += e & f;                                                                  \
        in_order(h);                                                                 \
        h += ~e & g;                                                                 \
        in_order(h);                                                                 \
        h += rotr<14>(e) ^ rotr<18>(e) ^ rotr<41>(e);                                \
        d += h;                                                                      \
        const std::uint64_t ab_ = a ^ b;                                             \
        h += b ^ (ab_ & bc);                                                         \
        in_order(h);                                                                 \
        h += rotr<28>(a) ^ rotr<34>(a) ^ rotr<39>(a);                                \
        bc = ab_;                                                                    \
    } while (0)

// The rounds of one block read W[t] + K[t] from p: a pair's buffer holds it at
// wk[2t - (t & 1)] for the first block and two words further for the second,
// and p points at round t0 (even) of the block, so round t0 + j reads p[2j -
// (j & 1)].

// Two rounds, and around them two schedule words per block into x0 and, with
// K added, into slot `slot + i` of the buffer (the window's names turn by one
// per step).
#define VT_SHA512_TWO_ROUNDS_AND_STEP(i, a, b, c, d, e, f, g, h, x0, x1, x4, x5, x7)            \
    do {                                                                                       \
        const __m256i partial_ = next_words_start(x0, x1, x4, x5);                            \
        VT_SHA512_ROUND(a, b, c, d, e, f, g, h, p[4 * (i)]);                                   \
        x0 = next_words_end(partial_, x7);                                                     \
        _mm256_store_si256(reinterpret_cast<__m256i*>(wk + 4 * (slot + (i))),                  \
                           _mm256_add_epi64(x0, _mm256_load_si256(k + slot + (i))));           \
        VT_SHA512_ROUND(h, a, b, c, d, e, f, g, p[4 * (i) + 1]);                               \
    } while (0)

// Two rounds without schedule work.
#define VT_SHA512_TWO_ROUNDS(i, a, b, c, d, e, f, g, h, x0, x1, x4, x5, x7) \
    do {                                                                  \
        VT_SHA512_ROUND(a, b, c, d, e, f, g, h, p[4 * (i)]);              \
        VT_SHA512_ROUND(h, a, b, c, d, e, f, g, p[4 * (i) + 1]);          \
    } while (0)

// Sixteen rounds from p, two by two; the round names turn by two and the
// schedule window by one with each pair.
#define VT_SHA512_SIXTEEN_ROUNDS(TWO)                         \
    TWO(0, a, b, c, d, e, f, g, h, x0, x1, x4, x5, x7);       \
    TWO(1, g, h, a, b, c, d, e, f, x1, x2, x5, x6, x0);       \
    TWO(2, e, f, g, h, a, b, c, d, x2, x3, x6, x7, x1);       \
    TWO(3, c, d, e, f, g, h, a, b, x3, x4, x7, x0, x2);       \
    TWO(4, a, b, c, d, e, f, g, h, x4, x5, x0, x1, x3);       \
    TWO(5, g, h, a, b, c, d, e, f, x5, x6, x1, x2, x4);       \
    TWO(6, e, f, g, h, a, b, c, d, x6, x7, x2, x3, x5);       \
    TWO(7, c, d, e, f, g, h, a, b, x7, x0, x3, x4, x6)

}  // namespace

VT_X86_TARGET(VT_SHA512_FEATURES)
void sha512_blocks_avx2(std::uint64_t* state, const std::uint8_t* blocks, std::size_t count) noexcept {
    const auto* k = reinterpret_cast<const __m256i*>(paired_k.k.data());
    alignas(32) std::uint64_t wk[160];

    while (count != 0) {
        const std::uint8_t* first = blocks;
        const std::uint8_t* second = count > 1 ? blocks + 128 : blocks;

        __m256i x0 = load_words(first, second, 0, wk, k), x1 = load_words(first, second, 1, wk, k);
        __m256i x2 = load_words(first, second, 2, wk, k), x3 = load_words(first, second, 3, wk, k);
        __m256i x4 = load_words(first, second, 4, wk, k), x5 = load_words(first, second, 5, wk, k);
        __m256i x6 = load_words(first, second, 6, wk, k), x7 = load_words(first, second, 7, wk, k);

        std::uint64_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint64_t e = state[4], f = state[5], g = state[6], h = state[7];
        std::uint64_t bc = b ^ c;
        // First block, rounds 0..63, each sixteen making the schedule words
        // sixteen rounds ahead of them (slots 8..39), then rounds 64..79.
        for (int t0 = 0; t0 < 64; t0 += 16) {
            const std::uint64_t* p = wk + 2 * t0;
            const int slot = t0 / 2 + 8;
            VT_SHA512_SIXTEEN_ROUNDS(VT_SHA512_TWO_ROUNDS_AND_STEP);
        }
        {
            const std::uint64_t* p = wk + 2 * 64;
            VT_SHA512_SIXTEEN_ROUNDS(VT_SHA512_TWO_ROUNDS);
        }
        state[0] += a, state[1] += b, state[2] += c, state[3] += d;
        state[4] += e, state[5] += f, state[6] += g, state[7] += h;
        if (count == 1) break;

        // Second block: every W + K is in the buffer already.
        a = state[0], b = state[1], c = state[2], d = state[3];
        e = state[4], f = state[5], g = state[6], h = state[7];
        bc = b ^ c;
        for (int t0 = 0; t0 < 80; t0 += 16) {
            const std::uint64_t* p = wk + 2 * t0 + 2;
            VT_SHA512_SIXTEEN_ROUNDS(VT_SHA512_TWO_ROUNDS);
        }
        state[0] += a, state[1] += b, state[2] += c, state[3] += d;
        state[4] += e, state[5] += f, state[6] += g, state[7] += h;
        count -= 2;
        blocks += 256;
    }
    wipe(wk, sizeof wk);  // the schedule is derived from the message
}

#undef VT_SHA512_SIXTEEN_ROUNDS
#undef VT_SHA512_TWO_ROUNDS
#undef VT_SHA512_TWO_ROUNDS_AND_STEP
#undef VT_SHA512_ROUND
#undef VT_SHA512_FEATURES

#else

void sha512_blocks_avx2(std::uint64_t* state, const std::uint8_t* blocks, std::size_t count) noexcept {
    sha512_blocks_portable(state, blocks, count);
}

#endif

}  // namespace vt::engines::detail
