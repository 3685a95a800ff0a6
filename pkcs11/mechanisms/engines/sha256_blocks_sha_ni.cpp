// SHA-256 block function on the x86 SHA extensions. Each sha256rnds2 runs two
// rounds on the state split as ABEF / CDGH; sha256msg1 / sha256msg2 extend
// the message schedule four words at a time.
#include "pkcs11/mechanisms/engines/sha256_blocks.h"

#include "pkcs11/mechanisms/engines/cpu_features.h"

#if VT_ENGINES_X86
#include <immintrin.h>
#endif

namespace vt::engines::detail {

#if VT_ENGINES_X86

VT_X86_TARGET("sha,sse4.1")
void sha256_blocks_sha_ni(std::uint32_t* state, const std::uint8_t* blocks,
                          std::size_t count) noexcept {
    const __m128i byte_swap = _mm_set_epi64x(0x0c0d0e0f08090a0bLL, 0x0405060700010203LL);
    const auto* k = reinterpret_cast<const __m128i*>(sha256_round_constants);

    // state words A..H -> ABEF and CDGH
    __m128i tmp = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state)), 0xB1);
    __m128i cdgh = _mm_shuffle_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(state + 4)), 0x1B);
    __m128i abef = _mm_alignr_epi8(tmp, cdgh, 8);
    cdgh = _mm_blend_epi16(cdgh, tmp, 0xF0);

    for (; count != 0; --count, blocks += 64) {
        const __m128i abef_in = abef;
        const __m128i cdgh_in = cdgh;
        __m128i msg[4];
#pragma GCC unroll 16
        for (int g = 0; g < 16; ++g) {
            __m128i& w = msg[g & 3];
            if (g < 4) {
                w = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(blocks + 16 * g)), byte_swap);
            } else {
                // W[t..t+3] from W[t-16..t-1]; msg[g & 3] still holds W[t-16..t-13]
                const __m128i& w4 = msg[(g - 1) & 3];  // W[t-4..t-1]
                const __m128i& w8 = msg[(g - 2) & 3];  // W[t-8..t-5]
                const __m128i& w12 = msg[(g - 3) & 3]; // W[t-12..t-9]
                w = _mm_sha256msg1_epu32(w, w12);
                w = _mm_add_epi32(w, _mm_alignr_epi8(w4, w8, 4));
                w = _mm_sha256msg2_epu32(w, w4);
            }
            __m128i wk = _mm_add_epi32(w, _mm_load_si128(k + g));
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, wk);
            wk = _mm_shuffle_epi32(wk, 0x0E);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, wk);
        }
        abef = _mm_add_epi32(abef, abef_in);
        cdgh = _mm_add_epi32(cdgh, cdgh_in);
    }

    // ABEF / CDGH -> A..H
    tmp = _mm_shuffle_epi32(abef, 0x1B);   // FEBA
    cdgh = _mm_shuffle_epi32(cdgh, 0xB1);  // DCHG
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state), _mm_blend_epi16(tmp, cdgh, 0xF0));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(state + 4), _mm_alignr_epi8(cdgh, tmp, 8));
}

#else

void sha256_blocks_sha_ni(std::uint32_t* state, const std::uint8_t* blocks,
                          std::size_t count) noexcept {
    sha256_blocks_portable(state, blocks, count);  // never selected off x86
}

#endif

}  // namespace vt::engines::detail
